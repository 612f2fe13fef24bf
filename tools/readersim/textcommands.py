"""Text commands: lines in code-32 frames, answered in code-32 frames.

An answer is "<reply>\\r\\nCKSM:<xx>\\r\\nCMD OK\\r\\n", xx being the sum of the reply's
bytes modulo 256 in two upper-case hex digits, or "CMD Fail\\r\\n". A line is ended by
a line feed; carriage returns are dropped. A line whose name is not in the command
table, or a setting with a bad value, is answered "CMD Fail".
"""

from cmdtable import COMMAND_NAMES, command_name

CODE_TEXT = 32
MAX_LINE = 4096

# Queries and settings backed by named state keys; everything else in the command
# table is stored under its own name ("$name" keys).
QUERIES = {
    "$brandname?": "brandname", "$uom?": "uom", "$marketlev?": "marketlev",
    "$lang?": "lang", "$langset?": "langset", "$sensor?": "sensor", "$iopamp?": "iopamp",
    "$event?": "event", "$swver?": "version", "$bootver?": "bootver",
}
SETTINGS = {
    "$brandname": "brandname", "$uom": "uom", "$marketlev": "marketlev", "$lang": "lang",
    "$langset": "langset", "$iopamp": "iopamp",
}


def checksum(reply):
    return "%02X" % (sum(reply) & 0xFF)


def ok_answer(reply_text):
    reply = reply_text.encode("utf-8")
    return reply + b"\r\nCKSM:" + checksum(reply).encode() + b"\r\nCMD OK\r\n"


FAIL_ANSWER = b"CMD Fail\r\n"


class TextCommands:
    def __init__(self, reader):
        self.reader = reader

    def receive(self, conn, payload):
        conn.text += payload
        while True:
            end = conn.text.find(b"\n")
            if end < 0:
                break
            line = bytes(conn.text[:end]).replace(b"\r", b"").decode("utf-8", "replace")
            del conn.text[:end + 1]
            self.handle_line(conn, line)
        if len(conn.text) > MAX_LINE:
            conn.text.clear()
            self.reader.sim.log.event(self.reader.serial, "line-too-long")
            self._answer(conn, "FAIL", FAIL_ANSWER, "")

    def handle_line(self, conn, line):
        reader = self.reader
        reader.sim.log.command(reader.serial, line)
        name, _ = command_name(line)
        actions = reader.fired("cmd", name)
        conn.bad_mac = conn.bad_mac or "bad-mac" in actions
        if reader.protocol.act_before_reply(conn, actions):
            if "silent" in actions:
                reader.sim.log.response(reader.serial, "SILENT", "")
            return
        if reader.hung:
            reader.sim.log.response(reader.serial, "SILENT", "")
            return
        if "fail" in actions:
            self._answer(conn, "FAIL", FAIL_ANSWER, "")
            return
        reply = self.execute(line)
        if reply is None:
            self._answer(conn, "FAIL", FAIL_ANSWER, "")
        else:
            self._answer(conn, "OK", ok_answer(reply), reply)

    def execute(self, line):
        """Reply text of a command, or None for "CMD Fail"."""
        name, arg = command_name(line)
        if name not in COMMAND_NAMES:
            return None
        state = self.reader.state
        if arg is not None:
            return self._set(SETTINGS.get(name, name), arg)
        if name in QUERIES:
            return state.text(QUERIES[name])
        if name == "$sn?":
            return self.reader.serial
        if name == "$bootrestore":
            self.reader.protocol.flash.save_bootloader()
            return ""
        if name == "$delevent":
            state.set("event", "")
            return ""
        if name.endswith("?"):
            return state.text(name[:-1])
        return ""

    def _set(self, key, value):
        try:
            self.reader.state.set(key, value)
        except (ValueError, TypeError):
            return None
        return ""

    def _answer(self, conn, status, data, text):
        reader = self.reader
        reader.sim.log.response(reader.serial, status, text)
        step = reader.payload_limit(conn)
        for start in range(0, len(data), step):
            reader.send(conn, CODE_TEXT, data[start:start + step])
