#!/usr/bin/env python3
"""Writes ProducerRun.log, the log that LogGoldenTest expects, independently of
the library: the entries of the run in id order, as UTF-16LE without BOM."""
import pathlib

PRODUCERS, PER_PRODUCER = 6, 150
TIME = "3/5/2024 3:07:09 PM"  # 2024-03-05 14:07:09 UTC in Europe/Berlin
CODES = [
    (0x80070005, "Access is denied.\r\n",
     "Please make sure that the account has appropriate rights to the required resource (For example, the log "
     "file location or the HKEY_LOCAL_MACHINE\\Software\\Quenmar Ltd registry key)."),
    (0x8004011D, "No further information is available on this error.\r\n",
     "A mail store cannot be opened. Please make sure that the server is online, the store is mounted and the "
     "mailbox is enabled."),
    (0x80004005, "Unspecified error\r\n", "No information is available on how to recover from this error."),
    (0x800706BA, "The RPC server is unavailable.\r\n",
     "Ensure that all product services are correctly installed and started. You should not manually stop any "
     "product services."),
]


def line(word, n):
    return f"{word}:\t{TIME},\tuser{n % 7},\tOperation {n}\r\n"


def entry(n):
    kind = n % 8
    if kind in (0, 1, 2, 3):
        return line("TRANSACTION", n)
    if kind == 4:
        return ""
    if kind == 5:
        code, description, recommendation = CODES[(n // 8) % 4]
        text = "Folder Inbox\r\n\r\n" if (n // 8) % 2 else ""
        report = ("The product has experienced the following error:\r\n\r\n"
                  f"Operation:\tOperation {n}\r\nError Code:\t0x{code:08x}\r\n"
                  f"Description:\t{description}\r\nRecommendation:\t{recommendation}")
        return line("ERROR", n) + text + report + "\r\n"
    if kind == 6:
        return line("ERROR", n) + f"Skipped item {n}\r\n"
    return line("TRANSACTION", n) + f"Saved {n} KB\r\n"


text = "".join(entry(n) for n in range(1, PRODUCERS * PER_PRODUCER + 1))
pathlib.Path(__file__).with_name("ProducerRun.log").write_bytes(text.encode("utf-16-le"))
