// The measurement run: set-up of the instrument, the paced acquisition loop, release and the timing check.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calib/calibration_record.h"
#include "files/data_point.h"
#include "files/point_collection.h"
#include "instrument/instrument.h"
#include "instrument/potentiostat.h"
#include "measure/pacing.h"
#include "platform/realtime.h"
#include "settings/quantity.h"
#include "settings/real48.h"

namespace quellaris {

// Everything a run needs, already parsed and checked by the caller.
struct RunPlan {
  Real48 period;              // seconds between samples
  AxisRange timeAxis;         // its maximum is the run's duration T
  AxisRange currentAxis;      // its magnitude chooses the current range
  Real48 potentialSetpoint;   // volts wanted at the electrodes
  std::uint8_t electrodeCount = 2;
  std::uint8_t adcInput = 2;  // the ADC input that carries the current monitor
  CalibrationRecord calibration = CalibrationRecord::Defaults();
};

// Live: every sample drawn with its time, current and index texts. Plot: every sample drawn.
// Fast: nothing is handed over and Escape is not looked at, so the loop only measures.
enum class RunVariant { Live, Plot, Fast };

// 100 ms and more is live, 10 ms up to below 100 ms is plot, below 10 ms is fast. The bounds are
// the Real48s of 0.1 and 0.01, so a period typed as exactly 100 ms or 10 ms belongs to the upper class.
RunVariant ChooseVariant(const Real48& period);

// The most samples a run takes: indices 0..16000.
inline constexpr int kMaxSampleIndex = 16000;

// The last sample index n for duration T and period P: T/P rounded to nearest, ties to even; a
// ratio above 16000 (however far, also an infinite one when P is 0) gives 16000; a negative ratio
// gives -1, no samples. T = 0 gives 0: the run still takes its sample at t = 0.
int SampleIndexLimit(const Real48& duration, const Real48& period);

// How many samples a run to last index n takes on `instrument`: n + 1 on a module instrument (one
// at the step), n on one that runs the step itself (the first a period after it); none for n < 0.
int PlannedSampleCount(Potentiostat& instrument, int lastIndex);

// Why a run to last index n takes no sample at all on `instrument`: a device's first sample comes
// one period after the step, so n < 1 gives it none. Nothing when the run takes a sample.
std::optional<std::string> NoSampleProblem(Potentiostat& instrument, int lastIndex, const Real48& period);

// How long the plan's run lasts: to its last sample, n * P, which the 16000-sample cap may put well
// before T; 0 for a run of no samples or only the one at t = 0. Progress, the run quality and the
// summary all take it from here.
long double PlannedRunSeconds(const RunPlan& plan);

// The instrument set up for the plan, in the order the hardware needs: timer duration, ADC input
// and initialisation, DAC range and calibrated output, the cell disconnected, the current range,
// preparation, the timer rate, the cell connected, the electrode count.
void SetupRun(Instrument& instrument, std::uint8_t timerChannel, const RunPlan& plan);

// What the caller sees of a run while it goes on. All calls come on the thread that runs it.
class RunListener {
 public:
  virtual ~RunListener() = default;
  // After the instrument was opened, before it is set up: the caller's preparations (the window
  // stamps date and time into the method and clears its curve here).
  virtual void OnOpened(RunVariant variant, int sampleIndexLimit) {
    (void)variant;
    (void)sampleIndexLimit;
  }
  // Live and plot variants only: each sample right after it was stored, outside the conversions.
  // Whatever is done here delays the next sample's first conversion, not its time.
  virtual void OnSample(int index, const DataPoint& point) = 0;
  // Before the instrument is set up for the run, the cell still switched off, with room reserved
  // for the whole run: where the storage lies that the loop writes into. A real-time run locks it
  // here, faulting its pages in now rather than in the loop; that takes time which must not come
  // between the potential step and the sample at t = 0.
  virtual void OnPrepareLoop(std::span<const MemorySpan> storage) { (void)storage; }
  // Right before the loop's first sample (the same storage); and right after the loop's last
  // sample, before anything else is done.
  virtual void OnLoopStart(std::span<const MemorySpan> storage) { (void)storage; }
  virtual void OnLoopEnd() {}
};

// How well the loop kept to its pace. Lateness of a sample is the timer reading that closed it
// minus its nominal time i * P, in seconds.
struct RunQuality {
  int samples = 0;
  int lateSamples = 0;  // closed more than one period after their nominal time
  double latenessMedian = 0;
  double latenessP99 = 0;  // nearest rank
  double latenessMax = 0;
  // Samples one of whose conversions was clipped at the converter's lowest or highest code: their
  // value is the mean of clipped readings, not the current.
  int overloadedSamples = 0;
  std::uint64_t conversionsMin = 0;  // conversions averaged into one sample
  double conversionsMean = 0;
  // Samples an instrument that runs the step itself took and dropped before they reached us (its
  // buffer is small): missing from the run, never filled in.
  int lostSamples = 0;
  // The instrument ran the step and timed the samples itself: there are no conversions of ours to
  // count, and a sample's lateness is its own clock's.
  bool deviceRun = false;
  long double plannedSeconds = 0;  // nominal time of the last sample index, n * P
  long double elapsedSeconds = 0;  // the timer when the loop ended
  RealtimeStatus realtime;  // how the run thread was scheduled (set by RunMeasurementRealtime)
  int sleeps = 0;           // times the loop gave the CPU back (see measure/pacing.h)
  int runCpu = -1;          // the CPU the real-time run thread had to itself (see RunPlacement); -1: none
};

// The lateness figures of `RunQuality` from each sample's lateness in seconds, in any order:
// `samples`, `lateSamples` (more than `period` late; exactly one period is not late), the median
// (the mean of the two middle values of an even count), the 99th percentile by nearest rank (the
// value at rank ceil(0.99 n) in ascending order) and the maximum. No samples give zeros. The
// conversion and time fields are left at zero for the caller.
RunQuality SummariseLateness(std::vector<double> lateness, double period);

// Where another thread (the journal writer) finds the samples while the run goes on, in every
// variant. Before the first sample the loop stores where the run's samples and overload flags
// live (reserved room for the whole run, which never moves while it lasts); after each sample it
// release-stores their count. A reader that acquire-loads `stored` may read that many entries of
// both, until the run's result is handed on. One store per sample is all it costs the loop.
struct RunSampleFeed {
  std::atomic<const DataPoint*> points{nullptr};
  std::atomic<const std::uint8_t*> overloaded{nullptr};
  std::atomic<int> stored{0};
};

struct RunResult {
  // SystemNotReady or SystemInUse: refused when opened (or, with `instrumentLost`, lost during the
  // run); InvalidPeriod: a period the instrument cannot run; PeriodTooShort: the run took too long.
  Message message = Message::None;
  bool opened = false;
  bool stoppedByEscape = false;
  bool interrupted = false;  // ended by the interrupt request; the samples before it are kept
  // The instrument went away or failed during the run (message SystemNotReady, `detail` says how);
  // the samples before it are kept.
  bool instrumentLost = false;
  // How many samples the run was to take: n + 1 on a module instrument (one at the step), n on one
  // that runs the step itself (the first a period after it); 0 when it never opened.
  int plannedSamples = 0;
  RunVariant variant = RunVariant::Live;
  std::string detail;  // with message 1 or 2: why, where more can be said (e.g. the state directory)
  PointCollection points{PointCollection::kRunCapacity};
  // Per sample, in the order of `points`: 1 when the sample is overloaded (see RunQuality).
  std::vector<std::uint8_t> overloaded;
  Real48 runElapsed;  // seconds on the run's timer channel when the loop ended
  RunQuality quality;
};

// The whole run: open (refused: nothing else happens), the listener's OnOpened, SetupRun, the
// acquisition, release on every path (also when the listener throws), then the timing check:
// message 8 when the run took more than 5 % longer than T. The check is skipped for a run stopped
// by Escape or the interrupt (it is short on purpose) and when T is not positive (nothing to
// compare with).
// Two ways to stop. `escape` is the window's Escape key: read once before each sample, never
// inside the conversions, and only in the live and plot variants. `interrupt` is a stop from
// outside (a termination signal): read between every two conversions in all variants, so the run
// ends within a conversion however long the period; a sample not yet complete then is dropped.
// `elapsedOut`, when given, receives the timer reading after every sample in all variants, with a
// relaxed store that costs the loop nothing, so another thread can show progress. `feed`, when
// given, publishes every stored sample as it is stored (see RunSampleFeed).
// `pacing`, when given, makes the loop sleep now and then where that costs no lateness (a
// real-time thread must, see measure/pacing.h); every conversion made still goes into its sample.
//
// On an instrument that runs the step itself (`Potentiostat::Device`) the same run stores what the
// device streams: a period it cannot run is refused before it is opened (InvalidPeriod, `detail`
// names its limits); its samples keep the device's own times, the first one period after the step,
// so a run of n periods has n samples; those it dropped are counted in `quality.lostSamples`; a
// device that hangs up or stays silent for 0.75 s beyond its period ends the run as
// `instrumentLost`. Escape and the interrupt stop the test on the device; every path sets its
// output to 0 V and lets it go.
RunResult RunMeasurementCore(Potentiostat& instrument, const RunPlan& plan, RunListener& listener,
                             const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                             std::atomic<double>* elapsedOut = nullptr, RunSampleFeed* feed = nullptr,
                             const Pacing* pacing = nullptr);
// The same on module drivers the caller holds.
RunResult RunMeasurementCore(Instrument& instrument, const RunPlan& plan, RunListener& listener,
                             const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                             std::atomic<double>* elapsedOut = nullptr, RunSampleFeed* feed = nullptr,
                             const Pacing* pacing = nullptr);

// The smallest of `spans` (ascending full scales) that holds `magnitude`; the largest when none
// does. 0 for an empty list.
std::size_t SmallestRangeFor(const std::vector<long double>& spans, long double magnitude);

// The date stamp of description line 0: yyyy.mm.dd with two-digit month and day.
std::string DateText(const std::tm& when);
// The time stamp of description line 1: the hour without a leading zero, then :mm:ss.
std::string TimeText(const std::tm& when);

}  // namespace quellaris
