// The numbered messages of the main window: text, buttons and icon of each.
#pragma once

namespace quellaris {

enum class MessageButtons { Ok, YesNoCancel };
enum class MessageIcon { Exclamation, Stop };
enum class MessageAnswer { Ok, Yes, No, Cancel, None };

struct CatalogueEntry {
  int number;
  const char* text;
  MessageButtons buttons;
  MessageIcon icon;
};

inline constexpr const char* kMessageCaption = "Quellaris";

// Entries 1..11; any other number has no entry (it shows nothing).
const CatalogueEntry* FindMessage(int number);

}  // namespace quellaris
