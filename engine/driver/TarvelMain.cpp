// tarvel-main: the main job on the machine root's organisation (made when
// missing): an analysis pass and a processing pass over every mailbox and
// the public folders, with a summary of what was predicted and saved.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CMainJob.h"
#include "Com.h"

namespace {

constexpr char kUsage[] =
    "usage: tarvel-main [--workers N] [--messages N]\n"
    "  --workers N   worker threads of each pass (1 to 64, default 4)\n"
    "  --messages N  items per mailbox when the default organisation is made (0 to 100000, default 150)\n"
    "The machine root is $TARVEL_ROOT (default ~/.tarvel-root); the default organisation is made\n"
    "there when it has none. The analysis pass only counts; the processing pass then rewrites the\n"
    "mail of that organisation (zips attachments, removes Internet headers and HTML formatting,\n"
    "deletes old items) and the stores are defragmented.\n";

bool Number(const char* text, long low, long high, int& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The report goes out line by line, so that piped or written to a file it
  // keeps its order with the progress and errors on stderr, and a run that
  // is killed has shown how far it got.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  MainJobOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool workers = arg == "--workers", messages = arg == "--messages";
    if ((workers || messages) && i + 1 < argc) {
      const char* value = argv[++i];
      if (workers ? Number(value, 1, 64, options.workers) : Number(value, 0, 100000, options.messagesPerMailbox))
        continue;
      std::fprintf(stderr, "tarvel-main: %s needs a number in range, not \"%s\"\n%s", arg.c_str(), value, kUsage);
      return 2;
    }
    std::fprintf(stderr, "tarvel-main: unknown or incomplete argument \"%s\"\n%s", arg.c_str(), kUsage);
    return 2;
  }

  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    std::fprintf(stderr, "tarvel-main: joining the multithreaded apartment failed: 0x%08X\n",
                 static_cast<unsigned>(hr));
    return 1;
  }
  int code = 1;
  {
    CMainJob job(options, stdout, stderr);
    code = job.Run();
  }
  CoUninitialize();
  return code;
}
