#include "platform/message_catalogue.h"

#include <array>

namespace quellaris {

namespace {

// The texts are the program's own, kept as users know them.
constexpr std::array<CatalogueEntry, 11> kCatalogue = {{
    {1, "System not ready.", MessageButtons::Ok, MessageIcon::Exclamation},
    {2, "System is used by other program.", MessageButtons::Ok, MessageIcon::Stop},
    {3, "Data not saved. Save the file?", MessageButtons::YesNoCancel, MessageIcon::Exclamation},
    {4, "Cannot write. Full disk.", MessageButtons::Ok, MessageIcon::Exclamation},
    {5, "Invalid value of time", MessageButtons::Ok, MessageIcon::Exclamation},
    {6, "Invalid value of current", MessageButtons::Ok, MessageIcon::Exclamation},
    {7, "Invalid value of potential", MessageButtons::Ok, MessageIcon::Exclamation},
    {8, "Measurement period to short", MessageButtons::Ok, MessageIcon::Exclamation},
    {9, "To many points (max 16000)", MessageButtons::Ok, MessageIcon::Exclamation},
    {10, "Invalid value of period", MessageButtons::Ok, MessageIcon::Exclamation},
    {11, "Electrode number error", MessageButtons::Ok, MessageIcon::Exclamation},
}};

}  // namespace

const CatalogueEntry* FindMessage(int number) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

}  // namespace quellaris
