/*
 * Maps a signal number to its conventional name by scanning a fixed table of 28 signals. Numbers
 * not in the table get a generic label instead.
 */
#include "process/signal_name.h"

#include <fmt/format.h>
#include <signal.h>

#include <array>
#include <string_view>
#include <utility>

namespace tarnwick::process {
namespace {

// The POSIX signals, by each platform's own numbers (they differ between Linux and macOS).
constexpr std::array<std::pair<int, std::string_view>, 28> kNames = {{
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGSYS, "SIGSYS"},
}};

}  // namespace

std::string signalName(int signal) {
  for (const auto& [number, name] : kNames) {
    if (number == signal) return std::string(name);
  }
  // Any number not in the table ends up here: 99 gives "signal 99", and zero and negative numbers
  // do too.
  return fmt::format("signal {}", signal);
}

}  // namespace tarnwick::process
