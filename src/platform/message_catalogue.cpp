/*
 * Finds a message's text, buttons and icon in one constant table, by the message value stored in
 * each entry and not by its position. MessageText goes through FindMessage, so both agree on which
 * messages have an entry. The table lives as long as the program, so the pointers handed out stay
 * valid.
 */
#include "platform/message_catalogue.h"

#include <array>

namespace quellaris {

namespace {

// The texts are the program's own, kept as users know them.
constexpr std::array<CatalogueEntry, 11> kCatalogue = {{
    {Message::SystemNotReady, "System not ready.", MessageButtons::Ok, MessageIcon::Exclamation},
    {Message::SystemInUse, "System is used by other program.", MessageButtons::Ok, MessageIcon::Stop},
    {Message::DataNotSaved, "Data not saved. Save the file?", MessageButtons::YesNoCancel, MessageIcon::Exclamation},
    {Message::FullDisk, "Cannot write. Full disk.", MessageButtons::Ok, MessageIcon::Exclamation},
    {Message::InvalidTime, "Invalid value of time", MessageButtons::Ok, MessageIcon::Exclamation},
    {Message::InvalidCurrent, "Invalid value of current", MessageButtons::Ok, MessageIcon::Exclamation},
    {Message::InvalidPotential, "Invalid value of potential", MessageButtons::Ok, MessageIcon::Exclamation},
    {Message::PeriodTooShort, "Measurement period to short", MessageButtons::Ok, MessageIcon::Exclamation},
    {Message::TooManyPoints, "To many points (max 16000)", MessageButtons::Ok, MessageIcon::Exclamation},
    {Message::InvalidPeriod, "Invalid value of period", MessageButtons::Ok, MessageIcon::Exclamation},
    {Message::ElectrodeError, "Electrode number error", MessageButtons::Ok, MessageIcon::Exclamation},
}};

}  // namespace

const CatalogueEntry* FindMessage(Message message) {
  for (const CatalogueEntry& entry : kCatalogue) {
    // The loop variable must stay a reference: the address of a copy would dangle once the
    // function returns.
    if (entry.message == message) return &entry;
  }
  return nullptr;
}

const char* MessageText(Message message) {
  const CatalogueEntry* entry = FindMessage(message);
  // Message::None finds no entry and gives "", so the result is never null.
  return entry != nullptr ? entry->text : "";
}

}  // namespace quellaris
