// A real SMTP server for the CDO and mailer tests: smtp_server.py under
// Debian's interpreter on loopback. Each accepted mail lands in the output folder as <n>.eml with its envelope in
// <n>.env.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class SmtpTestServer {
 public:
  SmtpTestServer(const std::filesystem::path& outDir, const std::vector<std::string>& options);
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  long Port() const { return m_port; }
  int Received() const;
  std::string Message(int n) const;
  std::string Envelope(int n) const;

  // A self-signed certificate for localhost and 127.0.0.1: <dir>/localhost.pem and .key.
  static bool MakeCertificate(const std::filesystem::path& dir);

 private:
  std::filesystem::path m_outDir;
  pid_t m_pid = -1;
  int m_stdin = -1;
  long m_port = 0;
};

// A header's value in a mail text ("<missing>" when absent) and the body.
std::string MailHeader(const std::string& text, const std::string& name);
std::string MailBody(const std::string& text);
