/*
 * Reads the environment once to build the shared state, then serves script snapshots, head samples
 * and handle lookups from it. d_mutex guards the script, its start, the unit and the handle
 * registry; d_simMutex guards the simulated head, its start and its last sample. reset takes the
 * two one after the other, never nested, and leaves the registry and the error handler alone.
 */
#include "tests/support/cwiid_double/CwiidDoubleState.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "wiimote/SimBackend.h"

namespace {

void printLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

CwiidDoubleState& CwiidDoubleState::instance() {
  // Only the pointer is static, so no destructor runs at exit; the language makes concurrent first
  // callers wait for the one construction.
  static CwiidDoubleState* const state = new CwiidDoubleState;
  return *state;
}

CwiidDoubleState::CwiidDoubleState() {
  const char* logPath = std::getenv("NODVANE_CWIID_DOUBLE_LOG");
  d_log = std::make_unique<CwiidDoubleLog>(logPath ? logPath : "");
  if (const char* unit = std::getenv("NODVANE_CWIID_DOUBLE_UNIT"); unit && *unit) {
    char* end = nullptr;
    const double v = std::strtod(unit, &end);
    // The whole text must be a number: "1.5s" is refused and d_unit keeps its default.
    if (*end == '\0' && std::isfinite(v) && v > 0)
      d_unit = v;
    else
      printLine("cwiid double: NODVANE_CWIID_DOUBLE_UNIT=\"" + std::string(unit) +
                "\" is not a positive number of seconds; using 1.28");
  }
  std::shared_ptr<const CwiidDoubleScript> script = std::make_shared<CwiidDoubleScript>();
  if (const char* path = std::getenv("NODVANE_CWIID_DOUBLE"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in && (text << in.rdbuf(), !in.bad())) {
      script = std::make_shared<CwiidDoubleScript>(CwiidDoubleScript::parse(text.str(), path));
    } else {
      // Saved first, since building the message may change errno.
      const int err = errno;
      printLine("cwiid double: cannot read the script \"" + std::string(path) + "\" (" + std::strerror(err) +
                "); no Bluetooth adapter from now on");
      script = std::make_shared<CwiidDoubleScript>(CwiidDoubleScript::parse("0 no-adapter", path));
    }
  }
  installScript(std::move(script));
  // Taken after the file is read, so that loading does not use up script time.
  d_start = Clock::now();
  d_sim.emplace(sceneFromEnvironment());
}

HeadSimulator::Config CwiidDoubleState::sceneFromEnvironment() {
  // The messages are collected so that each line can be printed with the double's prefix. reset
  // comes through here too and reads the environment again.
  std::ostringstream err;
  HeadSimulator::Config scene = SimBackend::optionsFromEnvironment(err).scene;
  std::istringstream lines(err.str());
  for (std::string line; std::getline(lines, line);) printLine("cwiid double: " + line);
  return scene;
}

// Takes no lock itself: reset calls it with d_mutex held, and in the constructor no other thread
// can reach the object yet. A bad script is installed all the same and answers NoAdapter.
void CwiidDoubleState::installScript(std::shared_ptr<const CwiidDoubleScript> script) {
  if (!script->badLine().empty()) printLine(script->badLine() + "; no Bluetooth adapter from now on");
  d_script = std::move(script);
}

CwiidDoubleState::Epoch CwiidDoubleState::epoch() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  // Both are copied under one lock, so a reset cannot pair a new script with the old start. The
  // shared pointer keeps the old script alive for whoever still holds it.
  return Epoch{d_script, d_start};
}

double CwiidDoubleState::unit() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_unit;
}

void CwiidDoubleState::reset(const char* script, double unit) {
  std::shared_ptr<const CwiidDoubleScript> parsed = script ? std::make_shared<CwiidDoubleScript>(
                                                                 CwiidDoubleScript::parse(script, "script"))
                                                           : std::make_shared<CwiidDoubleScript>();
  HeadSimulator::Config scene = sceneFromEnvironment();
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    installScript(std::move(parsed));
    // Zero, negative, infinite and NaN units all fall back to the default.
    d_unit = unit > 0 && std::isfinite(unit) ? unit : kDefaultUnit;
    d_start = Clock::now();
    d_log->clear();
  }
  std::lock_guard<std::mutex> lock(d_simMutex);
  d_sim.emplace(scene);
  // The next connection or sample starts the new head's clock.
  d_simStart.reset();
  d_lastSample = WiiMoteSample();
}

void CwiidDoubleState::noteConnection(Clock::time_point t) {
  std::lock_guard<std::mutex> lock(d_simMutex);
  // Later connections keep the first start, so the head moves on across a reconnect.
  if (!d_simStart) d_simStart = t;
}

WiiMoteSample CwiidDoubleState::sampleAt(Clock::time_point t) {
  std::lock_guard<std::mutex> lock(d_simMutex);
  if (!d_simStart) d_simStart = t;
  const double elapsed = std::chrono::duration<double>(t - *d_simStart).count();
  // A negative value must not reach the unsigned conversion below, which would be undefined.
  if (elapsed < 0) return d_lastSample;
  // After 3.5 intervals due is 3, and samples are drawn until index() passes 3. A late caller thus
  // steps through the skipped samples and gets the newest.
  const auto due = static_cast<std::uint64_t>(elapsed / HeadSimulator::kSampleInterval);
  while (d_sim->index() <= due) d_lastSample = d_sim->next();
  return d_lastSample;
}

void CwiidDoubleState::setErrorHandler(cwiid_err_t* handler) { d_errorHandler = handler; }

void CwiidDoubleState::reportError(cwiid_wiimote_t* wiimote, const char* format, ...) {
  // Loaded once, so a handler replaced meanwhile cannot turn null between the test and the call.
  cwiid_err_t* handler = d_errorHandler.load();
  va_list ap;
  va_start(ap, format);
  if (handler)
    handler(wiimote, format, ap);
  else
    cwiid_err_default(wiimote, format, ap);
  va_end(ap);
}

int CwiidDoubleState::add(CwiidDoubleHandle* handle) {
  std::lock_guard<std::mutex> lock(d_mutex);
  d_handles.insert(handle);
  // Ids start at 0 and are not reused, even after a reset.
  return d_nextId++;
}

void CwiidDoubleState::remove(CwiidDoubleHandle* handle) {
  std::lock_guard<std::mutex> lock(d_mutex);
  d_handles.erase(handle);
}

CwiidDoubleHandle* CwiidDoubleState::find(cwiid_wiimote_t* wiimote) const {
  // The address is only looked up in the set, not dereferenced, so a pointer that is not
  // registered gives null.
  auto* handle = reinterpret_cast<CwiidDoubleHandle*>(wiimote);
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_handles.count(handle) ? handle : nullptr;
}

int CwiidDoubleState::openHandles() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return static_cast<int>(d_handles.size());
}
