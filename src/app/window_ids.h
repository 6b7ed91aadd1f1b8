// The window's command ids and status field ids by name. The numbers themselves are data: the
// menu items, buttons and fields carry them as object names, and the key table maps keys to them.
#pragma once

namespace quellaris {

// Commands of the menus, the buttons and the keys.
inline constexpr int kCommandNew = 101;
inline constexpr int kCommandOpen = 102;
inline constexpr int kCommandSave = 103;
inline constexpr int kCommandSaveAs = 104;
inline constexpr int kCommandPageSetup = 105;
inline constexpr int kCommandPrint = 106;
inline constexpr int kCommandConfigWrite = 107;
inline constexpr int kCommandExit = 108;
// Beside the File menu's own: the experiment as CSV with every digit.
inline constexpr int kCommandExportCsv = 109;
inline constexpr int kCommandRun = 201;
inline constexpr int kCommandMeasurement = 202;
inline constexpr int kCommandDescription = 203;
inline constexpr int kCommandTimeAxis = 301;
inline constexpr int kCommandCurrentAxis = 302;
inline constexpr int kCommandPotential = 303;
inline constexpr int kCommandPeriod = 304;
inline constexpr int kCommandInsertMethod = 501;
inline constexpr int kCommandDeleteMethod = 502;
inline constexpr int kCommandPotentialCalibration = 601;
inline constexpr int kCommandCurrentCalibration = 602;
inline constexpr int kCommandAdcSetup = 603;
inline constexpr int kCommandGraphSetup = 604;
inline constexpr int kCommandInstrument = 605;
inline constexpr int kCommandHelpIndex = 701;
inline constexpr int kCommandModuleInfo = 702;
inline constexpr int kCommandAbout = 703;
// The Analysis menu, beside the menus the window always had.
inline constexpr int kCommandAnalysisCottrell = 801;
inline constexpr int kCommandAnalysisAnson = 802;
inline constexpr int kCommandAnalysisCharge = 803;
inline constexpr int kCommandAnalysisSteady = 804;

// The Options menu's items for 2, 3 and 4 electrodes are 401, 402 and 403.
constexpr int ElectrodeCommand(int count) { return 399 + count; }
constexpr int ElectrodeCount(int command) { return command - 399; }
constexpr bool IsElectrodeCommand(int command) { return command >= ElectrodeCommand(2) && command <= ElectrodeCommand(4); }

// The status fields, left to right.
inline constexpr int kFieldActivity = 901;    // what the program is busy with
inline constexpr int kFieldPotential = 902;   // the working method's potential text
inline constexpr int kFieldTime = 903;        // live run and readout: time
inline constexpr int kFieldCurrent = 904;     // live run and readout: current
inline constexpr int kFieldIndex = 905;       // live run: sample index
inline constexpr int kFieldRunQuality = 906;  // after a run: late samples, if any
// Beside the six: the instrument in use, right of the last one in its frame.
inline constexpr int kFieldInstrument = 907;

}  // namespace quellaris
