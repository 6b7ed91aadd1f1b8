// DeviceModules: a device-run instrument seen as the four driver modules, so the calibrations run on it unchanged.
#pragma once

#include <optional>

#include "instrument/instrument.h"
#include "instrument/potentiostat.h"

namespace quellaris {

// The modules' calls cannot fail, a device's can: each view turns a device's failure into the
// module's quiet answer (not present from then on, readings 0) and keeps the first failure here,
// so the caller asks once a step is done whether the device was lost meanwhile.
struct DeviceFailure {
  std::optional<InstrumentError> first;
};

// Four modules over an open device: the DAC's ranges are the device's voltage ranges, the
// potentiostat's current ranges its current ranges (a range's conversion factor is its full
// scale, so full-scale current reads 1 V, as on a module instrument), the ADC's one input reads
// the cell current, the timer runs on the host's clock. Claims are the device's own (Open and
// Release of the instrument), so the modules have no users of their own and need no claim lock.
// `device`, `identity` and `failure` must outlive the modules.
Instrument MakeDeviceModules(DeviceRun& device, const InstrumentIdentity& identity, DeviceFailure& failure);

}  // namespace quellaris
