"""A real SMTP server for the CDO tests: aiosmtpd on loopback.

Writes every message it accepts into OUT_DIR as <n>.eml (the bytes of DATA as
received, dot-unstuffed) and <n>.env (MAIL FROM, then one RCPT TO a line, then
"auth:" and the login name when the client logged on). Prints the port it
listens on, then serves until stdin is closed or it is terminated.

Options: --tls CERT KEY (offer STARTTLS and require it before MAIL),
         --smtps CERT KEY PORT (TLS from the first byte, on that port; exits
         with status 3 when the port cannot be had),
         --login USER PASSWORD (accept AUTH LOGIN/PLAIN with these only;
         also over a plain connection).
"""
import argparse
import logging
import os
import signal
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Recorder:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        base = os.path.join(self.out_dir, str(n))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        lines = [envelope.mail_from] + list(envelope.rcpt_tos)
        if session.authenticated:
            login = session.auth_data
            lines.append("auth:" + (login.decode() if isinstance(login, bytes) else str(login)))
        with open(base + ".env", "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 OK"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--smtps", nargs=3, metavar=("CERT", "KEY", "PORT"))
    parser.add_argument("--login", nargs=2, metavar=("USER", "PASSWORD"))
    args = parser.parse_args()
    # Refused handshakes and logons are what the tests provoke: not worth a trace.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore", DeprecationWarning)

    kwargs = {}
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls[0], args.tls[1])
        kwargs.update(tls_context=context, require_starttls=True)
    fixed_port = None
    if args.smtps:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.smtps[0], args.smtps[1])
        kwargs.update(ssl_context=context)
        fixed_port = int(args.smtps[2])
    if args.login:
        kwargs.update(authenticator=Authenticator(*args.login), auth_require_tls=False)

    recorder = Recorder(args.out_dir)
    for attempt in range(20):
        controller = Controller(recorder, hostname="127.0.0.1", port=fixed_port or free_port(), **kwargs)
        try:
            controller.start()
            break
        except OSError:
            if fixed_port:
                print(0, flush=True)
                sys.exit(3)
            continue
    print(controller.port, flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    while not stop.wait(0.2):
        pass
    # aiosmtpd's stop now and then waits for ever on its loop's thread; every
    # message is on disk before it is answered, so a stop that takes long is
    # cut short rather than holding the test that waits for this process.
    stopper = threading.Thread(target=controller.stop, daemon=True)
    stopper.start()
    stopper.join(5)
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
