/*
 * Turns the head simulator into a device that delivers samples in real time. Environment variables
 * are first checked into Options, from which the constructor builds the simulator and opens an
 * optional recording. The first successful connect() fixes a time origin, and from then on the
 * simulator's sample index is the clock: sample i belongs at the origin plus i times 10 ms, also
 * after reconnections. poll() waits for the next sample's moment, delivers what is due, and can
 * play a lost connection, after which connect() has to be called again.
 */
#include "wiimote/SimBackend.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/Diagnostics.h"
#include "base/PointModel.h"

namespace {

// Parses "a" or "a,b,c" into exactly `count` finite numbers.
bool parseNumbers(const char* text, double* out, int count) {
  std::vector<double> values;
  const char* p = text;
  // strtod skips leading blanks, so "1, 2" is accepted, while "1," fails because no number follows
  // the comma.
  for (;;) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    values.push_back(v);
    while (*end == ' ') ++end;
    if (*end == '\0') break;
    if (*end != ',') return false;
    p = end + 1;
  }
  // `out` is written only after the whole text has parsed and the count fits, so a failure leaves
  // it untouched.
  if (static_cast<int>(values.size()) != count) return false;
  for (int i = 0; i < count; ++i) out[i] = values[i];
  return true;
}

// Reads numeric variables with one rule for all: unset or empty is silently ignored, and a value
// that fails parsing or its check is reported and leaves the default standing.
class EnvReader {
 public:
  explicit EnvReader(std::ostream& err) : d_err(err) {}

  // Reads `count` numbers from variable `name` into `out` when they pass `ok`.
  template <typename Check>
  void numbers(const char* name, double* out, int count, const char* expect, Check ok) {
    const char* text = std::getenv(name);
    if (!text || !*text) return;
    // Holds at most three numbers, so `count` must not exceed 3. Checking this copy first means a
    // rejected value never reaches `out` in part.
    double v[3] = {0, 0, 0};
    if (parseNumbers(text, v, count) && ok(v)) {
      for (int i = 0; i < count; ++i) out[i] = v[i];
    } else {
      d_err << "vrpn_WiiMote: " << name << "=\"" << text << "\" is not " << expect << "; using the default"
            << std::endl;
    }
  }

 private:
  std::ostream& d_err;
};

struct timeval wallNow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

struct timeval addMicros(struct timeval tv, long long micros) {
  // Carries into the seconds: 990000 us plus 20000 gives 1010000, that is one more second and
  // 10000 us. A negative sum borrows a second below.
  long long total = static_cast<long long>(tv.tv_usec) + micros;
  tv.tv_sec += static_cast<time_t>(total / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(total % 1000000);
  if (tv.tv_usec < 0) {
    tv.tv_usec += 1000000;
    tv.tv_sec -= 1;
  }
  return tv;
}

}  // namespace

// Each setting is checked on its own, so one bad variable costs only its own default and the
// others still apply.
SimBackend::Options SimBackend::optionsFromEnvironment(std::ostream& err) {
  Options o;
  HeadSimulator::Config& c = o.scene;
  EnvReader env(err);
  auto any = [](const double*) { return true; };
  auto positive = [](const double* v) { return v[0] > 0; };
  auto nonNegative = [](const double* v) { return v[0] >= 0; };

  if (const char* path = std::getenv("NODVANE_SIM_PATH"); path && *path) {
    static const struct {
      const char* name;
      HeadSimulator::Path path;
    } kPaths[] = {
        {"still", HeadSimulator::Path::Still},
        {"sway", HeadSimulator::Path::Sway},
        {"figure-eight", HeadSimulator::Path::FigureEight},
        {"yaw-sweep", HeadSimulator::Path::YawSweep},
        {"pitch-sweep", HeadSimulator::Path::PitchSweep},
        {"head-figure-eight", HeadSimulator::Path::HeadFigureEight},
    };
    bool known = false;
    for (const auto& p : kPaths)
      if (!std::strcmp(path, p.name)) {
        c.path = p.path;
        known = true;
      }
    if (!known)
      err << "vrpn_WiiMote: NODVANE_SIM_PATH=\"" << path
          << "\" is not still, sway, figure-eight, yaw-sweep, pitch-sweep or head-figure-eight; using the default"
          << std::endl;
  }
  if (const char* text = std::getenv("NODVANE_SIM_MODEL"); text && *text) {
    PointModel model;
    std::string error;
    if (PointModel::parse(text, model, error))
      c.model = model;
    else
      err << "vrpn_WiiMote: NODVANE_SIM_MODEL=\"" << text << "\" is not a model (" << error << "); using the default"
          << std::endl;
  }
  // The default of -1, which selects the path's own amplitude, cannot be entered here; 0 is
  // accepted and means no turning.
  env.numbers("NODVANE_SIM_ANGLE_AMPLITUDE", &c.angleAmplitudeDeg, 1, "an angle in degrees from 0 to 90",
              [](const double* v) { return v[0] >= 0 && v[0] <= 90; });
  // Both numbers pass or fail together, so a bad duration also discards the interval given with
  // it.
  double hide[2] = {c.hideEvery, c.hideFor};
  env.numbers("NODVANE_SIM_HIDE", hide, 2, "two positive numbers every,duration in seconds, duration below every",
              [](const double* v) { return v[0] > 0 && v[1] > 0 && v[1] < v[0]; });
  c.hideEvery = hide[0];
  c.hideFor = hide[1];
  env.numbers("NODVANE_SIM_POSITION", c.position, 3, "three numbers x,y,z in metres", any);
  env.numbers("NODVANE_SIM_ROTATION", c.rotationDeg, 3, "three numbers yaw,pitch,roll in degrees", any);
  env.numbers("NODVANE_SIM_AMPLITUDE", &c.amplitude, 1, "a distance in metres", nonNegative);
  env.numbers("NODVANE_SIM_PERIOD", &c.period, 1, "a positive number of seconds", positive);
  env.numbers("NODVANE_SIM_TILT", c.tiltDeg, 2, "two numbers pitch,roll in degrees", any);
  env.numbers("NODVANE_SIM_NOISE", &c.pixelNoise, 1, "a non-negative number of pixels", nonNegative);
  // The reader writes doubles, so integer settings make a round trip through one; the check for
  // whole numbers keeps the cast back from dropping a fraction.
  double accNoise = c.accelNoise;
  env.numbers("NODVANE_SIM_ACCEL_NOISE", &accNoise, 1, "a whole number of counts from 0 to 10",
              [](const double* v) { return v[0] >= 0 && v[0] <= 10 && v[0] == std::floor(v[0]); });
  c.accelNoise = static_cast<int>(accNoise);
  double seed = static_cast<double>(c.seed);
  // Up to 2^53 a double holds every whole number exactly, so the cast back gives the seed as
  // parsed.
  env.numbers("NODVANE_SIM_SEED", &seed, 1, "a whole number from 0 to 2^53",
              [](const double* v) { return v[0] >= 0 && v[0] <= 9007199254740992.0 && v[0] == std::floor(v[0]); });
  c.seed = static_cast<std::uint64_t>(seed);
  env.numbers("NODVANE_SIM_LED_DISTANCE", &c.ledDistance, 1, "a positive distance in metres", positive);
  env.numbers("NODVANE_SIM_BATTERY", &c.battery, 1, "a fraction from 0 to 1",
              [](const double* v) { return v[0] >= 0 && v[0] <= 1; });
  // An unset variable carries the default of -1 through the double and back, which leaves the size
  // model in charge.
  double size = c.forcedSize;
  env.numbers("NODVANE_SIM_SIZE", &size, 1, "a whole spot size from 0 to 15",
              [](const double* v) { return v[0] >= 0 && v[0] <= 15 && v[0] == std::floor(v[0]); });
  c.forcedSize = static_cast<int>(size);
  for (int e = 0; e < 2; ++e) {
    const char* name = e == 0 ? "NODVANE_SIM_EXTRA_SPOT" : "NODVANE_SIM_EXTRA_SPOT2";
    // A valid u is never negative, so -1 still standing after the read means that no usable spot
    // was given.
    double spot[3] = {-1, -1, -1};
    env.numbers(name, spot, 3, "three numbers u,v,size (u 0..1023, v 0..767, size 0..15)", [](const double* v) {
      return v[0] >= 0 && v[0] <= 1023 && v[1] >= 0 && v[1] <= 767 && v[2] >= 0 && v[2] <= 15;
    });
    if (spot[0] >= 0) {
      // Spots are packed from entry 0 by the running count: with only NODVANE_SIM_EXTRA_SPOT2 set,
      // its values land in extraSpots[0] and the count is 1.
      for (int k = 0; k < 3; ++k) c.extraSpots[c.extraSpotCount][k] = spot[k];
      ++c.extraSpotCount;
    }
  }
  env.numbers("NODVANE_SIM_CONNECT_DELAY", &o.connectDelay, 1, "a non-negative number of seconds", nonNegative);
  double dropout[2] = {o.dropoutEvery, o.dropoutFor};
  env.numbers("NODVANE_SIM_DROPOUT", dropout, 2, "two positive numbers every,duration in seconds",
              [](const double* v) { return v[0] > 0 && v[1] > 0; });
  o.dropoutEvery = dropout[0];
  o.dropoutFor = dropout[1];
  if (const char* rec = std::getenv("NODVANE_SIM_RECORD"); rec && *rec) o.recordPath = rec;
  if (const char* stamps = std::getenv("NODVANE_SIM_STAMPS"); stamps && *stamps) {
    if (!std::strcmp(stamps, "queued"))
      o.stampWhenQueued = true;
    else if (std::strcmp(stamps, "grid") != 0)
      err << "vrpn_WiiMote: NODVANE_SIM_STAMPS=\"" << stamps << "\" is not grid or queued; using the default"
          << std::endl;
  }
  return o;
}

SimBackend::SimBackend(const Options& options) : d_options(options), d_sim(options.scene) {
  if (!d_options.recordPath.empty()) {
    // Mode "w" empties an existing file. If opening fails, d_record stays null, later writes are
    // skipped and the simulation runs on without a recording.
    d_record = std::fopen(d_options.recordPath.c_str(), "w");
    if (!d_record) {
      nodvane::writeDiagnosticLinef("vrpn_WiiMote: cannot write the simulator's recording \"%s\": %s; not recording",
                                    d_options.recordPath.c_str(), std::strerror(errno));
    } else {
      std::fputs(WiiMoteRecording::header(true).c_str(), d_record);
    }
  }
}

SimBackend::~SimBackend() {
  if (d_record) std::fclose(d_record);
}

// The first connection waits connectDelay, later ones dropoutFor. A stop during the wait returns
// before any state has changed.
bool SimBackend::connect(WiiMoteStop& stop) {
  const double wait = d_everConnected ? d_options.dropoutFor : d_options.connectDelay;
  if (!stop.sleepFor(wait)) return false;
  const Clock::time_point now = Clock::now();
  // Monotonic and wall-clock origins are taken together and only once, so due times and grid
  // stamps keep referring to the same sample index after a reconnection.
  if (!d_everConnected) {
    d_start = now;
    d_startStamp = wallNow();
  } else {
    // The head kept moving while the remote was away: skip the missed samples.
    const auto elapsed = std::chrono::duration<double>(now - d_start).count();
    // Reconnecting 5.237 s after the start gives 523, so samples up to index 522 are drawn and
    // dropped, and the next one belongs to 5.23 s. Dropped samples are not recorded either.
    const auto due = static_cast<std::uint64_t>(elapsed / HeadSimulator::kSampleInterval);
    while (d_sim.index() < due) d_sim.next();
  }
  d_everConnected = true;
  d_connected = true;
  d_connectedAt = now;
  return true;
}

// False means the connection is gone; true may come with nothing added to `out`, as when a stop
// cuts the wait short.
bool SimBackend::poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) {
  if (!d_connected) return false;
  const auto interval = std::chrono::duration<double>(HeadSimulator::kSampleInterval);
  // Computed from the origin rather than from the previous call, so waiting errors do not build
  // up: sample 250 is due 2.5 s after d_start.
  const Clock::time_point due = d_start + std::chrono::duration_cast<Clock::duration>(
                                              interval * static_cast<double>(d_sim.index()));
  const double wait = std::chrono::duration<double>(due - Clock::now()).count();
  if (wait > 0 && !stop.sleepFor(wait)) return true;
  const Clock::time_point now = Clock::now();
  // Counted from the latest connection, so each one lasts about dropoutEvery seconds. Samples due
  // at this moment are not delivered; connect() skips them later.
  if (d_options.dropoutEvery > 0 &&
      std::chrono::duration<double>(now - d_connectedAt).count() >= d_options.dropoutEvery) {
    d_connected = false;
    return false;
  }
  const double elapsed = std::chrono::duration<double>(now - d_start).count();
  // Every sample due by now, at most one second's worth after a stall.
  int budget = 100;
  // `elapsed` stays fixed during the loop. After a stall of 3 s this call gives 100 samples, and
  // the following calls deliver the rest without waiting, since their due times have passed.
  while (budget-- > 0 && static_cast<double>(d_sim.index()) * HeadSimulator::kSampleInterval <= elapsed) {
    // Read before next(), which moves the index on; the grid stamp below needs the index of the
    // sample being returned.
    const std::uint64_t index = d_sim.index();
    WiiMoteSample s = d_sim.next();
    // On the grid, sample 250 is stamped exactly 2.5 s after the start however late it is
    // delivered; a queued stamp shows the delay instead.
    s.time = d_options.stampWhenQueued ? wallNow() : addMicros(d_startStamp, static_cast<long long>(index) * 10000);
    if (d_record) std::fputs(WiiMoteRecording::formatLine(s, true).c_str(), d_record);
    out.push_back(s);
  }
  // Flushing once per call hands the batch to the system, so the recording can be read while the
  // simulation runs.
  if (d_record) std::fflush(d_record);
  return true;
}

// Only the flag changes: the time origin and the recording stay, so a later connect() resumes the
// same timeline after waiting dropoutFor.
void SimBackend::disconnect() { d_connected = false; }
