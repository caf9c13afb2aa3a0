#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small hand-written examples: the protocol's messages in their usual and unusual
forms, and short step lists for the structured targets (frame_cipher_open, session), whose byte
layouts are described at the top of their sources. Run it again after changing a layout; inputs
that a fuzz run found and that were added by hand (crash-*, a name of their own) are left alone.

    python3 fuzz/make_corpus.py
"""

import base64
import json
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
B32 = base64.b64encode(bytes(range(32))).decode()
B32_OTHER = base64.b64encode(bytes(range(100, 132))).decode()


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def sized(data):
    if isinstance(data, str):
        data = data.encode()
    return struct.pack(">H", len(data)) + data


SEEDS = {}


def seeds(target, items):
    SEEDS[target] = items


seeds("hello_decode", {
    "pair": compact({"type": "hello", "v": 1, "mode": "pair", "name": "Pixel 7", "commit": B32}),
    "resume": compact({"type": "hello", "v": 1, "mode": "resume", "name": "iPhone", "commit": B32}),
    "escapes": b'{"commit":"' + B32.encode() + b'","name":"A\\u00e9\\ud83d\\ude00\\/\\n","mode":"pair","v":1.9,"type":"hello"}',
    "big_version": b'{"type":"hello","v":184467440737095516160,"mode":"pair","name":"x","commit":"' + B32.encode() + b'"}',
    "bad_commit": compact({"type": "hello", "v": 1, "mode": "pair", "name": "x", "commit": B32[:-2] + "A="}),
    "wrong_type": compact({"type": "reveal", "v": 1}),
    "not_json": b"{\"type\":\"hello\",",
})

seeds("hello_ack_decode", {
    "ack": compact({"type": "hello_ack", "v": 1, "name": "Desk", "os": "macos",
                    "id": "0123456789abcdef", "s": B32, "e": B32_OTHER}),
    "odd": b'{"e":"' + B32_OTHER.encode() + b'","s":"' + B32.encode() + b'","id":"","os":"","name":"\\u0000","v":-1,"type":"hello_ack"}',
    "error": compact({"type": "error", "code": "version_mismatch", "min": 1}),
})

seeds("reveal_decode", {
    "reveal": compact({"type": "reveal", "s": B32, "e": B32_OTHER}),
    "short_key": compact({"type": "reveal", "s": base64.b64encode(bytes(31)).decode(), "e": B32}),
    "whitespace": b' { "type" : "reveal" , "s" : "' + B32.encode() + b'" , "e" : "' + B32.encode() + b'" , "x" : [ ] } ',
})

seeds("mac_message_decode", {
    "connected": compact({"type": "connected", "name": "Desk", "os": "macos"}),
    "pair_ok": b'{"type":"pair_result","approved":true,"reason":null}',
    "pair_denied": compact({"type": "pair_result", "approved": False, "reason": "denied"}),
    "busy": compact({"type": "busy", "holder": "Other \u00e9"}),
    "error_min": compact({"type": "error", "code": "version_mismatch", "min": 1.5}),
    "clipboard": compact({"type": "clipboard_sync", "text": "line\n\"quoted\"\t/"}),
    "pong": compact({"type": "pong"}),
    "permission_ok": compact({"type": "mac_permission_ok"}),
})

CONTROL = {
    "move": compact({"type": "mouse_move", "dx": 12.5, "dy": -3}),
    "move_huge": b'{"type":"mouse_move","dx":1e308,"dy":-1e999}',
    "click": compact({"type": "mouse_click", "button": "left"}),
    "double": compact({"type": "mouse_double_click", "button": "right"}),
    "down_up": compact({"type": "mouse_down", "button": "middle"}),
    "up": compact({"type": "mouse_up", "button": "left"}),
    "scroll": compact({"type": "scroll", "dx": 0, "dy": 4000.25}),
    "key": compact({"type": "key_press", "key": "A"}),
    "key_overview": compact({"type": "key_press", "key": "mission_control"}),
    "combo": compact({"type": "key_combo", "keys": ["cmd", "shift", "4"]}),
    "combo_bad": compact({"type": "key_combo", "keys": ["cmd", "app_switch"]}),
    "text": compact({"type": "text_input", "text": "Hello, w\u00f6rld! \U0001F1FA\U0001F1F8\U0001F468\u200d\U0001F469\u200d\U0001F467 e\u0301"}),
    "media": compact({"type": "media", "action": "volume_up"}),
    "clipboard": compact({"type": "clipboard_sync", "text": "copied"}),
    "confirm": compact({"type": "confirm"}),
    "takeover": compact({"type": "takeover"}),
    "ping": compact({"type": "ping"}),
    "unknown": compact({"type": "launch_rockets"}),
}
seeds("control_message_decode", CONTROL)
# The streaming decoder against the document one: the corners where the two could part.
seeds("control_message_differential", dict(CONTROL, **{
    "repeated_last_wins": b'{"type":"ping","dx":[1],"type":"mouse_move","dx":1,"dy":2,"dx":-0.0}',
    "repeated_list": b'{"keys":["a",1],"type":"key_combo","keys":["b","c"]}',
    "repeated_list_spoilt": b'{"keys":["a"],"type":"key_combo","keys":["b",["c"]]}',
    "list_then_scalar": b'{"type":"key_combo","keys":["a"],"keys":"a"}',
    "nested_member": b'{"type":"scroll","dx":{"dx":1,"dy":2},"dy":3}',
    "nested_list_object": b'{"type":"key_combo","keys":["a",{"keys":["b"]},"c"]}',
    "deep_unknown": b'{"x":[[[{"type":"ping"}]]],"type":"key_press","key":"a","y":{"key":1}}',
    "integers": b'{"type":"mouse_move","dx":18446744073709551615,"dy":-9223372036854775808}',
    "beyond_integers": b'{"type":"scroll","dx":18446744073709551616,"dy":-9223372036854775809}',
    "precision": b'{"type":"mouse_move","dx":9007199254740993,"dy":0.1000000000000000055511151231257827}',
    "denormal": b'{"type":"mouse_move","dx":4.9e-324,"dy":-2.2250738585072011e-308}',
    "overflow": b'{"type":"mouse_move","dx":1,"dy":1e309}',
    "bools": b'{"type":"mouse_move","dx":true,"dy":null}',
    "escaped_keys": b'{"t\u0079pe":"mouse_up","butto\u006e":"l\u0065ft"}',
    "nul_in_type": b'{"type":"ping\u0000","x":1}',
    "nul_in_key": b'{"type":"ping","type\u0000":"mouse_move"}',
    "bad_button": b'{"type":"mouse_down","button":"LEFT"}',
    "bad_action": b'{"type":"media","action":7}',
    "array_top": b'[{"type":"ping"}]',
    "string_top": b'"ping"',
    "trailing": b'{"type":"ping"} {}',
    "comment": b'{"type":"ping"/* c */}',
    "bom": b'\xef\xbb\xbf{"type":"ping"}'.decode('unicode_escape').encode('latin-1'),
    "ill_formed_utf8": b'{"type":"text_input","text":"\xc3\x28"}'.decode('unicode_escape').encode('latin-1'),
    "whitespace": b' \t\r\n{ "type" : "confirm" , "extra" : [ ] }\n'.decode('unicode_escape').encode(),
    "empty": b"",
    "empty_object": b"{}",
    "type_not_string": b'{"type":["ping"]}',
    # The phone's own form, which the fast path reads, and forms a byte away from it.
    "flat_move": b'{"dx":1.0,"dy":-2.5,"type":"mouse_move"}',
    "flat_zeros": b'{"dx":-0,"dy":-0.0,"type":"mouse_move"}',
    "flat_long_integers": b'{"dx":123456789012345678,"dy":-1234567890123456789,"type":"scroll"}',
    "flat_exponents": b'{"dx":1E+2,"dy":-1e-2,"type":"scroll"}',
    "flat_range": b'{"dx":4.9e-324,"dy":1e-400,"type":"mouse_move"}',
    "flat_overflow": b'{"dx":1e400,"dy":1,"type":"mouse_move"}',
    "flat_leading_zero": b'{"dx":01,"dy":1,"type":"mouse_move"}',
    "flat_bare_point": b'{"dx":1.,"dy":1,"type":"mouse_move"}',
    "flat_plus": b'{"dx":+1,"dy":1,"type":"scroll"}',
    "flat_trailing_space": b'{"dx":1,"dy":1,"type":"mouse_move"} ',
    "flat_extra_key": b'{"dx":1,"dy":2,"type":"mouse_move","x":1}',
    "flat_ping_nul": b'{"type":"ping"}\x00'.decode('unicode_escape').encode('latin-1'),
    "flat_takeover": b'{"type":"takeover"}',
}))
seeds("input_translate", CONTROL)

seeds("base64_json_string", {
    "empty": b"",
    "key": B32.encode(),
    "padded": b"AB==",
    "bad_padding": b"A===",
    "text": "quote \" back \\ slash / tab \t nul \x00 \u00e9 \U0001F600".encode(),
    "ill_formed": b"\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82",
})

seeds("device_name_sanitize", {
    "plain": "Pixel 7".encode(),
    "spaces": " \t Anna\u2019s\u00a0\u00a0 phone \n".encode(),
    "controls": "a\x00b\x1bc\x7fd\u0085e".encode(),
    "format": "\u202eevil\u200b\ufeff\u2066x\u2069".encode(),
    "emoji": "\U0001F468\u200d\U0001F469\u200d\U0001F467 \U0001F1E9\U0001F1EA".encode(),
    "ill_formed": b"ok\xff\xfe\xc0\xafname",
    "long": ("\U0001F600" * 40).encode(),
})

seeds("text_chunker", {
    "ascii": bytes([5]) + b"Hello, world, and more",
    "clusters": bytes([3]) + "e\u0301\u0301 \U0001F1FA\U0001F1F8\U0001F1EB\U0001F1F7 \U0001F44D\U0001F3FD".encode(),
    "family": bytes([2]) + "\U0001F468\u200d\U0001F469\u200d\U0001F467\u200d\U0001F466".encode(),
    "hangul": bytes([20]) + "\u1100\u1161\u11a8\ud55c\uae00".encode(),
    "ill_formed": bytes([4]) + b"ab\xe2\x82\xcc\x81\xffcd\xf0\x9f",
    "zero_limit": bytes([0]) + "a\u0308b\r\nc".encode(),
    "negative": bytes([0xFF]) + b"xyz",
})

seeds("trusted_device_codec", {
    "two": b'[{"id":"0123456789abcdef","name":"Pixel\\/7","publicKey":"' + B32.encode() +
           b'","pairedAt":700000000.5},{"id":"fedcba9876543210","name":"\\u00e9","publicKey":"' +
           B32_OTHER.encode() + b'","pairedAt":1,"lastSeen":700000100}]',
    "null_seen": b'[{"lastSeen":null,"pairedAt":-5e-3,"publicKey":"AB==","name":"","id":"","extra":{}}]',
    "empty": b"[]",
    "huge_number": b'[{"id":"a","name":"b","publicKey":"","pairedAt":1e400}]',
    "bad_key": b'[{"id":"a","name":"b","publicKey":"A===","pairedAt":0}]',
    "not_list": b'{"id":"a"}',
    "repeated_keys": b'[{"id":5,"id":"a","name":"A","publicKey":"AQ=","publicKey":"AQ==","pairedAt":"x",'
                     b'"pairedAt":1,"lastSeen":"now","lastSeen":null}]',
    # 32 containers open is the limit: the first loads, the second is one too deep.
    "deepest": b'[{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1,"x":' + b"[" * 30 + b"]" * 30 + b"}]",
    "too_deep": b'[{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1,"x":' + b"[" * 31 + b"]" * 31 + b"}]",
})

seeds("update_check_parse", {
    "manifest": compact({"mac": {"version": "2.0.1", "url": "https://vantorel.app/download"}}),
    "extra": compact({"linux": {}, "mac": {"version": "01.2", "url": "HTTPS://[::1]:443/x?y#z", "notes": 3}}),
    "http": compact({"mac": {"version": "1.0", "url": "http://example.com/"}}),
    "no_host": compact({"mac": {"version": "1.0", "url": "https:///path"}}),
    "bad_version": compact({"mac": {"version": "1.2-beta", "url": "https://a"}}),
    "not_json": b"<html>502</html>",
    "versions": b"1.2.3.1.2.4",
    "overflow": b"9223372036854775808.19",
})

# frame_cipher_open: op bytes (see the source), 0 raw, 1 seal+deliver, 2 held back, 3 earlier
# frame, 4 bit flip, 5 cut or padded, 6 near the size limit, 7 reflected, 8 the phone reads.
seeds("frame_cipher_open", {
    "in_order": b"\x01" + sized("one") + b"\x01" + sized("two") + b"\x08" + sized("back"),
    "replay": b"\x01" + sized("a") + b"\x03\x00\x00" + b"\x01" + sized("b"),
    "held_back": b"\x02" + sized("lost") + b"\x01" + sized("next") + b"\x03\x00\x00",
    "tampered": b"\x01" + sized("x") + b"\x04\x00\x00\x00\x45" + b"\x05\x00\x00\x07" + b"\x05\x00\x00\x02" + sized("zz"),
    "limits": b"\x06\x02\x01" + b"\x06\x03\x01" + b"\x06\x01\x00\x00",
    "raw": b"\x00" + sized(bytes(24)) + b"\x00" + sized(b"\x00" * 7) + b"\x07" + sized("mirror"),
})


# session: setup byte, handshake prefix byte, then events (see the source).
def ev_sealed(plaintext):
    return b"\x00" + sized(plaintext)


def ev_msg(kind, operands=b""):
    return b"\x01" + bytes([kind]) + operands


def ev_text(data, as_bytes=False):
    return b"\x03" + bytes([1 if as_bytes else 0]) + sized(data)


def ev_tick(b):
    return b"\x04" + bytes([b])


MOVE = ev_msg(0, struct.pack(">hh", 41, -7))
TEXT = ev_msg(8, sized("hi \U0001F600 there, a longer text than one piece"))
COMBO = ev_msg(7, bytes([3, 6, 7, 0]))
APPROVE = b"\x05\x01"
DENY = b"\x05\x00"
ACTIVE_EVENTS = (MOVE + ev_msg(1, b"\x00") + ev_msg(6, b"\x0c") + COMBO + TEXT + ev_msg(9, b"\x02") +
                 ev_msg(13) + ev_msg(10, sized("from phone")) + b"\x09" + sized("to phone") +
                 b"\x08\x00" + MOVE + b"\x08\x01" + ev_sealed(b'{"type":"key_press","key":"nope"}') +
                 ev_tick(1) + b"\x0c\x01\x00\x00\x00\x09" + MOVE)

seeds("session", {
    "pair_approve_active": b"\x00\x03" + APPROVE + ACTIVE_EVENTS + b"\x0a",
    "pair_at_once": b"\x03\x03" + ACTIVE_EVENTS,
    "pair_deny": b"\x00\x03" + DENY + MOVE,
    "pair_timeout": b"\x00\x03" + ev_tick(100) + ev_tick(30) + APPROVE,
    "pair_message_while_asking": b"\x00\x03" + MOVE,
    "resume_known": b"\x01\x03" + ACTIVE_EVENTS + b"\x07" + MOVE,
    "resume_unknown": b"\x02\x03" + MOVE,
    "resume_no_permission": b"\x21\x03" + MOVE + b"\x08\x01" + MOVE,
    "busy_takeover": b"\x05\x03" + ev_msg(12) + MOVE + b"\x0d",
    "busy_protocol_error": b"\x05\x03" + MOVE,
    "busy_timeout": b"\x05\x03" + ev_tick(0xEF) + MOVE,
    "busy_other_leaves": b"\x05\x03" + b"\x0d" + ev_msg(12) + MOVE,
    "same_device_replaces": b"\x0d\x03" + MOVE + b"\x06",
    "store_unavailable": b"\x13\x03" + APPROVE + MOVE,
    "handshake_by_events": b"\x40\x00" + b"\x0b\x0b\x0b" + APPROVE + MOVE + b"\x8c\x00\x00\x00",
    "raw_hello": b"\x00\x00" + ev_text('{"type":"hello","v":2,"mode":"pair","name":"x","commit":"' + B32 + '"}'),
    "bad_reveal": b"\x00\x01" + ev_text('{"type":"reveal","s":"' + B32 + '","e":"' + B32 + '"}', True),
    "frames_early": b"\x01\x02" + ev_sealed(b'{"type":"ping"}') + b"\x0b",
    "replayed_confirm": b"\x01\x03" + b"\x0c\x00\x00\x00" + MOVE,
    "lost_frame": b"\x01\x03" + b"\x0c\x02\x00\x00" + MOVE,
    "frame_as_text": b"\x01\x03" + b"\x0c\x03\x00\x00",
    "dropped": b"\x81\x03" + MOVE,
    "pairing_in_flight": b"\x00\x07" + MOVE,
    "pairing_budget_used": b"\x00\x0b" + MOVE,
    "key_blocked": b"\x00\x0f" + MOVE,
    "hello_float_version": b"\x00\x00" + ev_text('{"type":"hello","v":1.0,"mode":"pair","name":"x","commit":"' + B32 + '"}'),
    "hello_negative_version": b"\x00\x00" + ev_text('{"type":"hello","v":-1,"mode":"resume","name":"x","commit":"' + B32 + '"}'),
    "hello_long_name": b"\x00\x00" + ev_text('{"type":"hello","v":1,"mode":"pair","name":"' + "n" * 65 + '","commit":"' + B32 + '"}'),
    "hello_blank_name": b"\x00\x00" + ev_text('{"type":"hello","v":1,"mode":"pair","name":"\\u200b \\t","commit":"' + B32 + '"}', True),
})


def main():
    for target, items in SEEDS.items():
        folder = ROOT / target
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.glob("seed-*"):
            old.unlink()
        for name, data in items.items():
            (folder / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
