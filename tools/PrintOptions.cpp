#include "tools/PrintOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/HostLookup.h"

namespace {

// Accepts s only if strtol consumes it all: "12x" stops at 'x' and "" leaves end at s, and both
// fail. errno is cleared first because strtol sets it on overflow but does not reset it on
// success.
bool toLong(const char* s, long* out) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// Works like toLong, with one more check: strtod reads "inf" and "nan" without an error, and
// isfinite refuses them.
bool toDouble(const char* s, double* out) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

std::string PrintOptions::usage() {
  return std::string(
             "Usage: nodvane-print [options] DEVICE@HOST [DEVICE@HOST...]\n"
             "\n"
             "Connects to each VRPN device and prints every tracker and analog report it\n"
             "receives, one line each, on standard output:\n"
             "  tracker DEVICE t=SEC.USEC sensor=S pos=X,Y,Z quat=QX,QY,QZ,QW\n"
             "  analog DEVICE t=SEC.USEC n=N ch=V0,V1,...,V(N-1)\n"
             "t is the report's own time stamp; numbers read back to the same double.\n"
             "Text messages from the devices go to standard error.\n"
             "\n"
             "DEVICE@HOST: e.g. Tracker0@localhost, WiiMote0@127.0.0.1:3883 (UDP lob path),\n"
             "Tracker0@tcp://127.0.0.1:3883 (TCP only).\n"
             "\n"
             "Options:\n"
             "  -n, --count N        stop after N reports (tracker and analog together)\n"
             "  -t, --time SECONDS   stop after SECONDS seconds\n"
             "      --csv FILE       record the analog reports of the first DEVICE that sends\n"
             "                       any to FILE as a Wii Remote recording (\"# nodvane wiimote\n"
             "                       recording v1\", one line t_sec,t_usec,n,c0,... per report;\n"
             "                       connection changes and output requests as #event lines);\n"
             "                       the replay backend reads it\n"
             "  -o, --output CHANNEL VALUE\n"
             "                       once connected, ask each DEVICE's analog output to set\n"
             "                       CHANNEL to VALUE (e.g. -o 1 4: Wii Remote camera sensitivity 4)\n"
             "  -q, --quiet          print no report lines (e.g. with --csv)\n"
             "  -h, --help           show this text\n"
             "\n"
             "With -n and no -t, nodvane-print gives up when no report has arrived for ") +
         std::to_string(giveUpSeconds) +
         "\n"
         "seconds. It says on standard error when no VRPN server answers at a HOST (and\n"
         "keeps trying), when the connection comes up or is lost, and when the server\n"
         "answers but serves no device of that name (it lists the ones it serves).\n"
         "\n"
         "Exit status: 0 when the -n count was reached, or when at least one report\n"
         "arrived before -t or Ctrl-C; 1 when none did, or when -n gave up; 2 for a\n"
         "usage error or a HOST that cannot be resolved; 3 when FILE cannot be written.\n";
}

bool PrintOptions::parse(int argc, const char* const* argv, PrintOptions& out, std::string& error) {
  PrintOptions o;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Moves i on to the next argument, so the loop does not see the value again. It takes that
    // argument whatever it looks like: in "-n -q" the value is "-q", which then fails as a number.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      o.help = true;
    } else if (std::strcmp(a, "-n") == 0 || std::strcmp(a, "--count") == 0) {
      const char* v = value();
      if (v == nullptr || !toLong(v, &o.maxReports) || o.maxReports < 1) {
        error = std::string(a) + " needs a whole number of reports >= 1";
        return false;
      }
    } else if (std::strcmp(a, "-t") == 0 || std::strcmp(a, "--time") == 0) {
      const char* v = value();
      if (v == nullptr || !toDouble(v, &o.maxSeconds) || o.maxSeconds <= 0) {
        error = std::string(a) + " needs a number of seconds > 0";
        return false;
      }
    } else if (std::strcmp(a, "--csv") == 0) {
      const char* v = value();
      if (v == nullptr || *v == '\0') {
        error = "--csv needs a file name";
        return false;
      }
      o.csvPath = v;
    } else if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--output") == 0) {
      const char* c = value();
      // Two separate statements fix the order, CHANNEL before VALUE. If CHANNEL is missing, i
      // stays where it is and VALUE is null too.
      const char* v = value();
      long chan = -1;
      // The range is checked on the long, before the cast to int, so that a large number cannot
      // wrap into 0..127.
      if (c == nullptr || v == nullptr || !toLong(c, &chan) || chan < 0 || chan > 127 || !toDouble(v, &o.outputValue)) {
        error = std::string(a) + " needs a CHANNEL (0..127) and a VALUE";
        return false;
      }
      o.outputChannel = static_cast<int>(chan);
      o.sendOutput = true;
    } else if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
      o.quiet = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      // A lone "-" does not get here; it is taken as a device name and refused for its missing
      // '@'.
      error = std::string("unknown option ") + a;
      return false;
    } else {
      const char* at = std::strrchr(a, '@');
      // at == a means nothing stands before the '@', as in "@localhost"; an empty host, as in
      // "Tracker0@", shows in hostOf.
      if (at == nullptr || at == a || HostLookup::hostOf(a).empty()) {
        error = std::string("\"") + a + "\" is not of the form DEVICE@HOST";
        return false;
      }
      o.devices.push_back(a);
    }
  }
  // Help needs no device, but a bad argument beside it still fails, since the loop reads them all.
  if (!o.help && o.devices.empty()) {
    error = "name at least one DEVICE@HOST";
    return false;
  }
  out = o;
  return true;
}
