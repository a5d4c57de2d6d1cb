/*
 * Runs the SMTP script as a child process and reads back the files it leaves in the output folder.
 * The constructor ties the child's stdin and stdout to pipes and blocks until the port line
 * arrives; the destructor closes stdin, ends the child and reaps it. The counting and reading
 * methods look only at the folder, where mails are numbered from 1. The two free functions then
 * cut a header or the body out of a mail's text.
 */
#include "SmtpTestServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF intact; a file that cannot be opened reads as "".
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

SmtpTestServer::SmtpTestServer(const fs::path& outDir, const std::vector<std::string>& options) : m_outDir(outDir) {
  fs::create_directories(outDir);
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child drops its copy of the write end, or closing m_stdin would not give it end of input.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"/usr/bin/python3", QN_SMTP_SERVER_SCRIPT, outDir.string()};
  args.insert(args.end(), options.begin(), options.end());
  // The pointers refer into args, which must not change before the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While the parent held this end, a child that died early would leave the read below waiting.
  close(out[1]);
  m_stdin = in[1];
  if (rc != 0) {
    m_pid = -1;
    close(out[0]);
    return;
  }
  // The first line is the port; the server listens once it is written.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // No line at all gives port 0.
  m_port = std::atol(line.c_str());
}

SmtpTestServer::~SmtpTestServer() {
  if (m_stdin >= 0) close(m_stdin);
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    // A server that does not end in time is killed: a test must not hang on it.
    int status = 0;
    // Polls each 10 ms, for about 15 s.
    for (int waited = 0; waitpid(m_pid, &status, WNOHANG) == 0; waited += 10) {
      if (waited >= 15000) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      usleep(10000);
    }
  }
}

int SmtpTestServer::Received() const {
  // Stops at the first gap: 1, 2 and 4 count as 2.
  int n = 0;
  while (fs::exists(m_outDir / (std::to_string(n + 1) + ".eml"))) ++n;
  return n;
}

std::string SmtpTestServer::Message(int n) const { return ReadFile(m_outDir / (std::to_string(n) + ".eml")); }
std::string SmtpTestServer::Envelope(int n) const { return ReadFile(m_outDir / (std::to_string(n) + ".env")); }

bool SmtpTestServer::MakeCertificate(const fs::path& dir) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
      (dir / "localhost.key").string() + " -out " + (dir / "localhost.pem").string() + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string MailHeader(const std::string& text, const std::string& name) {
  // The leading CR LF ties the name to a line start; text gets the same prefix so its first header
  // matches, and the 2 is taken off again below.
  const std::string key = "\r\n" + name + ": ";
  const size_t end = text.find("\r\n\r\n");
  const size_t at = ("\r\n" + text).find(key);
  if (at == std::string::npos || at > end) return "<missing>";
  const size_t start = at + key.size() - 2;
  size_t stop = text.find("\r\n", start);
  while (stop < end && (text[stop + 2] == ' ' || text[stop + 2] == '\t')) stop = text.find("\r\n", stop + 2);
  return text.substr(start, stop - start);
}

std::string MailBody(const std::string& text) {
  const size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? "<none>" : text.substr(end + 4);
}
