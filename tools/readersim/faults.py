"""Fault injection: what goes wrong, and when.

A fault spec is one line: ACTION [TRIGGER] [nth=N] [times=N|always]
    ACTION   unplug | restart | close | silent | hang | fail | wrong-crc | bad-status |
             never-credit | mute | malformed:oversize | malformed:unknown | malformed:flood |
             wrong-mac | swapped | bad-mac | end-session
    TRIGGER  cmd:NAME   a text command whose name is NAME ("$uom?", "$brandname", ...)
             code:N     a frame from the host with message code N (flash requests, pings)
             auth:start | auth:response
                        the host's start-authorise frame or its challenge response
                        (authorised readers only)
             now        at once (only for unplug, restart, close and malformed:*)
    nth=N    fire on the N-th matching arrival (default 1)
    times=N  fire on N arrivals from then on (default 1; "always" = no limit)
never-credit needs no trigger: the reader never grants send credit while it is set.
mute needs none either: the reader takes every frame in and answers none (a reader
on the bus that never answers) while it is set.
hang: from the triggering arrival on the reader answers nothing (text commands,
flash requests, identity), as a reader whose program has stopped; its link still
grants credit and answers pings. It lasts until the faults are cleared or the
reader is plugged again.
Authorised readers: wrong-mac (auth:response) answers with a wrong MAC, swapped
(auth:response) answers (challenge, host random) in place of (host random,
challenge), bad-mac (code:N or cmd:NAME) seals the replies to that frame with a
wrong MAC, end-session (now) tells the host the session has ended (0x33, sub-command 19). "silent code:5" leaves the serial-number request unanswered, "silent
auth:start" the start authorise, "silent auth:response" the challenge response.
A fault file holds one spec per line; blank lines and lines starting with # are skipped.
"""

ACTIONS = {"unplug", "restart", "close", "silent", "hang", "fail", "wrong-crc", "bad-status",
           "never-credit", "mute", "malformed:oversize", "malformed:unknown", "malformed:flood",
           "wrong-mac", "swapped", "bad-mac", "end-session"}
AUTH_STEPS = ("start", "response")
NOW_ACTIONS = {"unplug", "restart", "close", "malformed:oversize", "malformed:unknown",
               "malformed:flood", "end-session"}


class Fault:
    def __init__(self, action, kind=None, value=None, nth=1, times=1):
        self.action = action
        self.kind = kind        # "cmd", "code", "auth", "now" or None
        self.value = value      # command name or code number
        self.nth = nth
        self.times = times      # None = always
        self.seen = 0

    def spec(self):
        trigger = "" if self.kind is None else (
            " now" if self.kind == "now" else " %s:%s" % (self.kind, self.value))
        times = "always" if self.times is None else self.times
        return "%s%s nth=%d times=%s" % (self.action, trigger, self.nth, times)

    def matches(self, kind, value):
        """Counts an arrival; True when the fault fires on it."""
        if self.kind != kind or self.value != value or self.used_up():
            return False
        self.seen += 1
        if self.seen < self.nth:
            return False
        if self.times is not None:
            self.times -= 1
        return True

    def used_up(self):
        return self.times is not None and self.times <= 0


def parse(spec):
    """Fault of a spec line; ValueError with the reason when it is malformed."""
    words = spec.split()
    if not words:
        raise ValueError("empty fault spec")
    action = words[0]
    if action not in ACTIONS:
        raise ValueError("unknown fault action " + action)
    fault = Fault(action)
    for word in words[1:]:
        if word == "now":
            fault.kind = "now"
        elif word.startswith("cmd:") and len(word) > 4:
            fault.kind, fault.value = "cmd", word[4:]
        elif word.startswith("auth:") and word[5:] in AUTH_STEPS:
            fault.kind, fault.value = "auth", word[5:]
        elif word.startswith("code:"):
            fault.kind, fault.value = "code", _number(word[5:], 0, 63, "code")
        elif word.startswith("nth="):
            fault.nth = _number(word[4:], 1, 1 << 30, "nth")
        elif word == "times=always":
            fault.times = None
        elif word.startswith("times="):
            fault.times = _number(word[6:], 1, 1 << 30, "times")
        else:
            raise ValueError("bad fault word " + word)
    if action in ("never-credit", "mute"):
        fault.kind, fault.times = None, None
    elif fault.kind is None:
        raise ValueError(action + " needs a trigger")
    elif fault.kind == "now" and action not in NOW_ACTIONS:
        raise ValueError(action + " cannot fire now")
    return fault


def parse_file(path):
    with open(path, encoding="utf-8") as f:
        return [parse(line) for line in f if line.strip() and not line.lstrip().startswith("#")]


def _number(text, low, high, what):
    try:
        value = int(text, 0)
    except ValueError:
        raise ValueError("bad %s %s" % (what, text)) from None
    if not low <= value <= high:
        raise ValueError("%s out of range: %s" % (what, text))
    return value
