/*
 * Shares one scripted remote between a test and the device's thread, with the state guarded by
 * d_mutex. The test sets presence and pushes samples; the backend drains them through takeSamples
 * and reports back through the note methods, whose results the test reads with the getters.
 * d_pushed links the two sides by waking takeSamples. Getters return copies made under the lock,
 * so a value may be outdated as soon as it is returned.
 */
#include "tests/support/ScriptedRemote.h"

#include <chrono>

void ScriptedRemote::setPresent(bool present) {
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    d_present = present;
  }
  // Matters when the remote goes away: takeSamples then stops waiting instead of running out its
  // time.
  d_pushed.notify_all();
}
void ScriptedRemote::setSearchBlocks(bool blocks) {
  std::lock_guard<std::mutex> lock(d_mutex);
  d_searchBlocks = blocks;
}
void ScriptedRemote::push(const WiiMoteSample& sample) {
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    d_samples.push_back(sample);
  }
  d_pushed.notify_all();
}
bool ScriptedRemote::present() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_present;
}
bool ScriptedRemote::searchBlocks() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_searchBlocks;
}
bool ScriptedRemote::rumble() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_rumble;
}
int ScriptedRemote::sensitivity() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_sensitivity;
}
int ScriptedRemote::connectAttempts() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_attempts;
}
int ScriptedRemote::connections() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_connections;
}
bool ScriptedRemote::connected() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_connected;
}
std::vector<std::string> ScriptedRemote::log() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_log;
}
void ScriptedRemote::noteAttempt(bool succeeded) {
  std::lock_guard<std::mutex> lock(d_mutex);
  // Failed attempts raise this count but leave no log entry.
  ++d_attempts;
  if (succeeded) {
    ++d_connections;
    d_connected = true;
    d_log.push_back("connect");
  }
}
void ScriptedRemote::noteDisconnect() {
  std::lock_guard<std::mutex> lock(d_mutex);
  // Logged only after a successful connect, so a repeated disconnect adds no second entry.
  if (d_connected) d_log.push_back("disconnect");
  d_connected = false;
}
void ScriptedRemote::noteRumble(bool on) {
  std::lock_guard<std::mutex> lock(d_mutex);
  d_rumble = on;
  d_log.push_back(on ? "rumble 1" : "rumble 0");
}
void ScriptedRemote::noteSensitivity(int level) {
  std::lock_guard<std::mutex> lock(d_mutex);
  d_sensitivity = level;
  d_log.push_back("sensitivity " + std::to_string(level));
}
std::vector<WiiMoteSample> ScriptedRemote::takeSamples(double seconds) {
  std::unique_lock<std::mutex> lock(d_mutex);
  // The condition is checked before sleeping, so queued samples or an absent remote end the wait
  // at once. With seconds at 0 this only polls.
  d_pushed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !d_samples.empty() || !d_present; });
  // Taken even when the remote is absent, so samples pushed before it left are still returned.
  std::vector<WiiMoteSample> out(d_samples.begin(), d_samples.end());
  d_samples.clear();
  return out;
}
