"""Tokens of a description: identifiers, numbers, strings and punctuation, with lines."""

import re

from .errors import DescriptionError

_TOKEN = re.compile(
    r"""
    (?P<space>[ \t\r\f\v]+)
  | (?P<newline>\n)
  | (?P<linecomment>//[^\n]*)
  | (?P<blockcomment>/\*.*?\*/)
  | (?P<number>0[xX][0-9a-fA-F]+|[0-9]+(?:\.[0-9]+)?)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<punct>[\[\](){};,*:=\-.])
    """,
    re.VERBOSE | re.DOTALL,
)


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind = kind  # 'ident', 'number', 'string', 'punct', 'eof'
        self.text = text
        self.line = line

    def __repr__(self):
        return f"Token({self.kind}, {self.text!r}, {self.line})"


def unescape(literal):
    body = literal[1:-1]
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            out.append({"n": "\n", "t": "\t", "r": "\r", "0": "\0"}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Lexer:
    """Reads tokens on demand, so that the parser can take raw text (a uuid) when it needs it."""

    def __init__(self, path, text):
        self.path = path
        self.text = text
        self.pos = 0
        self.line = 1
        self._peeked = None

    def error(self, line, message):
        raise DescriptionError(self.path, line, message)

    def _scan(self):
        while True:
            if self.pos >= len(self.text):
                return Token("eof", "", self.line)
            if self.text.startswith("#", self.pos):
                self.error(self.line, "preprocessor lines are not supported")
            m = _TOKEN.match(self.text, self.pos)
            if not m:
                snippet = self.text[self.pos:self.pos + 10].split("\n")[0]
                if self.text.startswith("/*", self.pos):
                    self.error(self.line, "unterminated comment")
                if self.text.startswith('"', self.pos):
                    self.error(self.line, "unterminated string")
                self.error(self.line, f"unexpected character in '{snippet}'")
            kind = m.lastgroup
            value = m.group(kind)
            line = self.line
            self.line += value.count("\n")
            self.pos = m.end()
            if kind in ("space", "newline", "linecomment", "blockcomment"):
                continue
            return Token(kind, value, line)

    def peek(self):
        if self._peeked is None:
            self._peeked = self._scan()
        return self._peeked

    def next(self):
        tok = self.peek()
        self._peeked = None
        return tok

    def raw_until(self, closing):
        """The raw text up to (not including) `closing`, which is consumed too."""
        if self._peeked is not None:
            self.error(self._peeked.line, "internal: raw read after peek")
        end = self.text.find(closing, self.pos)
        newline = self.text.find("\n", self.pos)
        if end < 0 or (0 <= newline < end):
            self.error(self.line, f"expected '{closing}'")
        raw = self.text[self.pos:end]
        self.pos = end + len(closing)
        return raw.strip()
