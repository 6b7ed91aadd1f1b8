// The numbered messages of the main window: text, buttons and icon of each.
#pragma once

namespace quellaris {

// The catalogue's entries by name; the value is the entry's number, which is data (the texts are
// known by it, and the message boxes' object names carry it).
enum class Message : int {
  None = 0,  // no message
  SystemNotReady = 1,
  SystemInUse = 2,
  DataNotSaved = 3,
  FullDisk = 4,
  InvalidTime = 5,
  InvalidCurrent = 6,
  InvalidPotential = 7,
  PeriodTooShort = 8,  // shown when a run took more than 5 % longer than planned
  TooManyPoints = 9,
  InvalidPeriod = 10,
  ElectrodeError = 11,
};

constexpr int MessageNumber(Message message) { return static_cast<int>(message); }

enum class MessageButtons { Ok, YesNoCancel };
enum class MessageIcon { Exclamation, Stop };
enum class MessageAnswer { Ok, Yes, No, Cancel, None };

struct CatalogueEntry {
  Message message;
  const char* text;
  MessageButtons buttons;
  MessageIcon icon;
};

inline constexpr const char* kMessageCaption = "Quellaris";

// Entries 1..11; None and any other value have no entry (they show nothing).
const CatalogueEntry* FindMessage(Message message);
// The entry's text; empty for a message without an entry.
const char* MessageText(Message message);

}  // namespace quellaris
