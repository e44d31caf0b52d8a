#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is one meaningful case in the layout its target's header comment
describes; the fuzzer grows the rest from them. Run again after changing a
layout: python3 fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc8(data):
    crc = 0
    for byte in data:
        for bit in range(8):
            mix = (crc ^ (byte >> bit)) & 1
            crc >>= 1
            if mix:
                crc ^= 0x8C
    return crc


def rom(family, serial):
    body = bytes([family]) + serial.to_bytes(6, "little")
    return body + bytes([crc8(body)])


def double(value):
    return struct.pack("<d", value)


def u16(value):
    return struct.pack("<H", value & 0xFFFF)


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# ---- fuzz_search -----------------------------------------------------------
# mode, 21 record bytes, device count and codes, the line, operations.
FIRST, NEXT, POKE, TRAFFIC = 0, 3, 6, 7
UNINITIALISED = bytes([0xA5] * 21)


def line(flags=0, failures=(), latency=None, tick=None, echoes=b""):
    out = bytes([flags])
    if flags & 0x01:
        out += bytes([len(failures) - 1])
        for kind, index in failures:
            out += bytes([kind]) + u16(index)
    if flags & 0x08:
        out += bytes([latency])
    if flags & 0x04:
        out += bytes([tick])
    return out + bytes([len(echoes)]) + echoes


def search(mode, devices, ops=b"", the_line=None, record=UNINITIALISED):
    out = bytes([mode]) + record + bytes([len(devices)])
    for code in devices:
        out += code
    if not mode & 0x01:
        out += the_line if the_line is not None else line()
    return out + ops


def ops(*codes):
    return bytes(codes)


A = rom(0x28, 0x0000DEADBEEF)
B = rom(0x28, 0x0000DEADBEEE)  # differs from A at the first serial bit
C = rom(0x10, 0x00000A5E1111)
D = rom(0x28, 0x800000000001)

write("fuzz_search", "one_device_listed", search(0x01, [A]))
write("fuzz_search", "four_devices_listed", search(0x01, [A, B, C, D]))
write("fuzz_search", "four_devices_listed_record_alone", search(0x05, [D, C, B, A]))
# B comes first in bus order; A, whose CRC byte is spoilt, ends the list after it.
write("fuzz_search", "wrong_crc_ends_the_list",
      search(0x03, [A[:7] + bytes([A[7] ^ 1]), B]))
write("fuzz_search", "family_zero_is_rejected", search(0x03, [bytes(8), rom(0x28, 1)]))
write("fuzz_search", "no_device_first_next_next",
      search(0x00, [], ops(FIRST, NEXT, NEXT), line(), bytes(21)))
# The reset sees a presence pulse, then every slot reads 0: the all-zero code.
write("fuzz_search", "bus_held_low_after_presence",
      search(0x00, [], ops(FIRST, NEXT), line(0x02, echoes=bytes([0x90]) + bytes(25))))
write("fuzz_search", "echo_lost_mid_pass",
      search(0x00, [A, C], ops(FIRST, NEXT, NEXT, NEXT, FIRST), line(0x01, failures=[(1, 40)])))
write("fuzz_search", "write_refused_mid_pass",
      search(0x00, [A, B], ops(FIRST, NEXT, NEXT, NEXT), line(0x01, failures=[(0, 120)])))
write("fuzz_search", "fast_speed_refused",
      search(0x00, [A], ops(FIRST, NEXT, FIRST), line(0x01, failures=[(2, 1)])))
write("fuzz_search", "late_echoes_counter_wraps",
      search(0x00, [A, D], ops(FIRST, NEXT, NEXT), line(0x0C, latency=40, tick=10)))
write("fuzz_search", "echoes_past_the_deadline",
      search(0x00, [A], ops(FIRST, NEXT, NEXT), line(0x08, latency=120)))
write("fuzz_search", "silent_adapter", search(0x00, [A], ops(FIRST, NEXT), line(0x10)))
write("fuzz_search", "record_overwritten_between_steps",
      search(0x00, [A, B, C], ops(FIRST, POKE, 13, 200, NEXT, POKE, 15, 0xFF, POKE, 12, 7, NEXT,
                                  POKE, 12, 0, POKE, 16, 0, NEXT, NEXT)))
write("fuzz_search", "traffic_between_steps",
      search(0x00, [A, C], ops(FIRST, TRAFFIC, 0, 0, NEXT, TRAFFIC, 1, 0xCC, TRAFFIC, 2, 0, NEXT, NEXT)))

# ---- fuzz_sensor_read ------------------------------------------------------
# Driver path: 0, device byte, temperature (folded: |x| mod 180 - 55), reads, the line.


def on_driver(device, celsius, reads, the_line=None):
    return bytes([0x00, device]) + double(celsius + 55.0) + bytes([reads - 1]) + (
        the_line if the_line is not None else line())


def scripted(*readings):
    out = bytes([0x01])
    for flags, pad in readings:
        out += bytes([flags]) + bytes(pad)
    return out


def pad(b0, b1, b4, b6, b2=0x4B, b3=0x46, b5=0xFF, b7=0x10):
    return bytes([b0, b1, b2, b3, b4, b5, b6, b7, 0])


FIX_CRC = 0x01
MATCH_ROM = 0x04
MAY_BE_POWER_ON = 0x08
NO_FAIL = 0xF0

write("fuzz_sensor_read", "ds18b20_three_readings", on_driver(0x01, 23.5, 3))
write("fuzz_sensor_read", "ds18s20_three_readings", on_driver(0x03, -10.5, 3))
write("fuzz_sensor_read", "ds18s20_odd_half_degree", on_driver(0x03, 25.3125, 2))
write("fuzz_sensor_read", "no_device", on_driver(0x00, 0.0, 2))
write("fuzz_sensor_read", "line_held_low_after_presence",
      on_driver(0x00, 0.0, 1, line(0x02, echoes=bytes([0x90]) + bytes(11))))
write("fuzz_sensor_read", "echo_lost_in_a_byte_read",
      on_driver(0x01, 20.0, 3, line(0x01, failures=[(1, 30)])))
write("fuzz_sensor_read", "counter_wraps", on_driver(0x03, 21.0, 3, line(0x04, tick=2)))
write("fuzz_sensor_read", "late_echoes_counter_wraps", on_driver(0x01, 20.0, 2, line(0x0C, latency=40, tick=3)))
write("fuzz_sensor_read", "echoes_past_the_deadline", on_driver(0x01, 20.0, 2, line(0x08, latency=110)))
write("fuzz_sensor_read", "worked_examples", scripted(
    (FIX_CRC | NO_FAIL, pad(0x5E, 0xFF, 0x7F, 0x0C)),
    (FIX_CRC | NO_FAIL, pad(0x91, 0x01, 0x7F, 0x0C)),
    (FIX_CRC | NO_FAIL, pad(0x33, 0x00, 0xFF, 0x07)),
    (FIX_CRC | NO_FAIL, pad(0xF3, 0xFF, 0xFF, 0x0A)),
    (FIX_CRC | NO_FAIL, pad(0x50, 0x05, 0x7F, 0x0C)),
))
write("fuzz_sensor_read", "all_zero_scratchpad", scripted((NO_FAIL, bytes(9))))
write("fuzz_sensor_read", "all_ff_scratchpad", scripted((NO_FAIL, bytes([0xFF] * 9))))
write("fuzz_sensor_read", "count_remain_above_16", scripted((FIX_CRC | NO_FAIL, pad(0x32, 0x00, 0xFF, 0x20))))
write("fuzz_sensor_read", "third_byte_fails", scripted((FIX_CRC | 0x20, pad(0x91, 0x01, 0x7F, 0x0C))))
write("fuzz_sensor_read", "no_presence", scripted((FIX_CRC | 0x02 | NO_FAIL, pad(0x91, 0x01, 0x7F, 0x0C))))
write("fuzz_sensor_read", "power_on_values_by_match_rom", scripted(
    (FIX_CRC | MATCH_ROM | NO_FAIL, pad(0x50, 0x05, 0x7F, 0x0C)),
    (FIX_CRC | MATCH_ROM | MAY_BE_POWER_ON | NO_FAIL, pad(0xAA, 0x00, 0xFF, 0x0C)),
    (FIX_CRC | MATCH_ROM | NO_FAIL, pad(0xAA, 0x00, 0xFF, 0x0C)),
))
write("fuzz_sensor_read", "extremes", scripted(
    (FIX_CRC | NO_FAIL, pad(0x00, 0x80, 0x7F, 0x00)),
    (FIX_CRC | NO_FAIL, pad(0xFF, 0x7F, 0x7F, 0x00)),
    (FIX_CRC | NO_FAIL, pad(0x00, 0x80, 0xFF, 0xFF)),
    (FIX_CRC | NO_FAIL, pad(0xFF, 0x7F, 0xFF, 0x00)),
    (FIX_CRC | NO_FAIL, pad(0x80, 0x3E, 0x7F, 0x00)),
))

# ---- fuzz_display ----------------------------------------------------------
POINT, COMMA, ARABIC = 0x00, 0x04, 0x08


def values(mode, *steps):
    out = bytes([mode])
    for step in steps:
        if step is None:
            out += bytes([1])
        elif isinstance(step, tuple):
            out += bytes([3, step[1]])
        else:
            out += bytes([0]) + double(step)
    return out


WORKED = [23.5, 5.0, 23.25, -0.25, -0.03125, -10.5, 99.97, 100.0, 100.0625, -100.0, 23.75]
write("fuzz_display", "worked_examples_point", values(POINT, *WORKED))
write("fuzz_display", "worked_examples_comma", values(COMMA, *WORKED))
write("fuzz_display", "edge_values_arabic_separator", values(ARABIC, *[("edge", i) for i in range(38)]))
write("fuzz_display", "edge_values_point", values(POINT, *[("edge", i) for i in reversed(range(38))]))
write("fuzz_display", "repeats_and_unavailable",
      values(POINT, 0.0, None, 20.5, None, 101.0, None, 20.5, 21.0, float("nan"), -0.0, float("-inf"), 21.0))
write("fuzz_display", "averages_in_256ths", bytes([POINT]) + b"".join(
    bytes([2]) + u16(v) for v in (5952, 5953, 5951, -64, -1, 0, 25600, 25601, -25600, -32768)))
write("fuzz_display", "layout_text", bytes([0x01, 1]) + b"." + b" 23.5")
write("fuzz_display", "layout_text_utf8", bytes([0x01, 2]) + "٫".encode() + "-1٫5°C".encode() + b"\xff\xf0\x9f")
write("fuzz_display", "layout_separators_only", bytes([0x01, 1]) + b"," + b",,,,,1,2")


def readings(mode, *steps):
    out = bytes([mode | 0x02])
    for step in steps:
        if step is None:
            out += bytes([0])
        elif step == "again":
            out += bytes([3])
        elif isinstance(step, float):
            out += bytes([2]) + double(step)
        else:
            out += bytes([1]) + u16(step)
    return out


write("fuzz_display", "readings_through_the_average",
      readings(POINT, 376, 376, 377, None, 378, "again", 379, 380, 381, 382, 383, 384, 385, 386, 387, 388, 389, 390))
write("fuzz_display", "readings_negative_comma",
      readings(COMMA, -1, -1, -2, 1, None, None, -160, 1600, 1601, 1000.0, 0.0))

# ---- fuzz_sim_config -------------------------------------------------------
# text, devices (kind, serial, temperature byte and, optionally, the timing
# byte: bit 0 the data sheet's conversion times, bit 1 parasite power; 0
# without), then (speed, byte, time) per byte sent, or the raw bytes of one send.
B9600, B115200 = 0, 1


def sim(text, devices=(), sends=()):
    data = text.encode("utf-8", "surrogateescape")
    out = bytes([len(data)]) + data + bytes([len(devices)])
    for kind, serial, temp, *timing in devices:
        out += bytes([kind]) + serial.to_bytes(6, "little") + bytes([temp, timing[0] if timing else 0])
    for send in sends:
        out += send if isinstance(send, bytes) else bytes(send)
    return out


def command_byte(value, speed=B115200):
    return [(speed, 0xFF if (value >> bit) & 1 else 0x00, 10) for bit in range(8)]


READ_SCRATCHPAD = [(B9600, 0xF0, 100)] + command_byte(0xCC) + command_byte(0xBE) + [(B115200, 0xFF, 10)] * 72
SEARCH = [(B9600, 0xF0, 100)] + command_byte(0xF0) + [(B115200, 0xFF, 10)] * 2 + [(B115200, 0x00, 10)] + \
    [(B115200, 0xFF, 10)] * 2 + [(B115200, 0xFF, 10)]
c_rom = rom(0x10, 0xE5D4C3B2A1).hex().upper()

write("fuzz_sim_config", "device_read_scratchpad", sim("DS18B20:23.5", (), READ_SCRATCHPAD))
write("fuzz_sim_config", "device_with_rom", sim("ds18s20:-10.5:" + c_rom, (), READ_SCRATCHPAD))
write("fuzz_sim_config", "device_wrong_family", sim("DS18B20:20:" + c_rom))
write("fuzz_sim_config", "control_lines",
      sim("attach DS18B20:20\nset 25.5\nset %s 30\nlatency 10\nadapter off\nlist\n# note\ndetach %s\ndetach all\n"
          "attach ds18s20:125\nquit" % (c_rom, c_rom), (), READ_SCRATCHPAD))
write("fuzz_sim_config", "short_on", sim("short on", [(0, 7, 100)], READ_SCRATCHPAD))
write("fuzz_sim_config", "numbers", sim("0x1p-1074\n1e400\nnan\n-0\n 1\n12abc\n-55\n125.0000001\ninf"))
write("fuzz_sim_config", "search_two_devices", sim("", [(0, 1, 128), (1, 2, 30)], SEARCH * 2))
write("fuzz_sim_config", "odd_speeds", sim("", [(0, 5, 200)], [
    bytes([0xFF]) + u32(2400) + bytes([0xF0, 5]), (4, 0xF0, 10), bytes([5, 0x00, 0xFF]) + u32(2000000),
    (6, 0x0F, 3), (9, 0xFF, 1), (10, 0x55, 1), (2, 0xF0, 0), (3, 0xFF, 0), (7, 0xFF, 0), (8, 0x00, 0)]))
write("fuzz_sim_config", "convert_then_read",
      sim("DS18B20:-55", [(1, 9, 255)],
          [(B9600, 0xF0, 100)] + command_byte(0xCC) + command_byte(0x44) + [(B115200, 0xFF, 10)] * 8 +
          READ_SCRATCHPAD))
# A brown-out spoils the next conversion: the power-on scratchpad comes back.
write("fuzz_sim_config", "brownout_then_convert",
      sim("brownout all 1\nall:2\nbrownout %s 0\n%s:1\nbrownout all x" % (c_rom, c_rom), [(1, 9, 200)],
          ([(B9600, 0xF0, 100)] + command_byte(0xCC) + command_byte(0x44) + [(B115200, 0xFF, 10)] * 8 +
           READ_SCRATCHPAD) * 2))
# Timing lines and spike schedules configure the echo queue the echoes pass
# through; an odd time byte also holds an echo for its frame time.
write("fuzz_sim_config", "timing_lines",
      sim("latency 2\nstall 300 2000\nusb-frame 16\n40:100:1000\nstall 5 0\nusb-frame off\nstall 10001 1\n"
          "usb-frame on\n1:2:1\n200:500:10000", (), READ_SCRATCHPAD))
write("fuzz_sim_config", "usb_packets_full_and_timed",
      sim("usb-frame 1", (), [(B115200, 0xFF, 1)] * 70 + [bytes([B9600, 0xF0, 0xFF]) + u32(5000)] +
          [(B115200, 0xFF, 3)] * 3))
write("fuzz_sim_config", "queue_overrun_during_a_stall",
      sim("stall 10000 60000", (), [(B115200, 0x00, 0)] * 100))
write("fuzz_sim_config", "spikes_over_a_slow_line",
      sim("0:1:1\n10000:86400000:86400000\nlatency 10000", (), [bytes([B9600, 0xF0, 0xFF]) + u32(4000000000),
          bytes([B115200, 0xFF, 0xFF]) + u32(86400000)] + [(B9600, 0x0F, 7)] * 5))
# Every part and option, by text and by the device bytes (kinds index the parts).
write("fuzz_sim_config", "parts_and_options",
      sim("DS1822:-55\nDS1825:-30.4375:address=5\nMAX31850:1000.75:cold=-12.5625,fault=open,address=9\n"
          "DS28EA00:63.0625\nDS18B20/B1:21.5:parasite\nds18b20/d2:20:parasite\nDS18B20/A1:20:28139BBB0B00001F",
          [(4, 0x104, 104), (8, 0x108, 108), (11, 0x10B, 111)], READ_SCRATCHPAD + [(B115200, 0x00, 10)] * 8))
write("fuzz_sim_config", "parts_refused_and_explained",
      sim("attach DS18B20/C:99.9375\nset 1000\nhelp attach\nhelp nothing\nMAX31850:20:cold=200\n"
          "DS18B20:20:address=1\nDS18B20/E:20\nDS18B20:20:parasite,\nattach MAX31850:-270:fault=vdd",
          [(5, 0x105, 105), (6, 0x106, 106), (9, 0x109, 109)], READ_SCRATCHPAD))
# A parasite part with the data sheet's times: Convert T, then a poll cuts its supply.
write("fuzz_sim_config", "parasite_convert_then_poll",
      sim("", [(0, 3, 150, 3), (0, 4, 150, 1)],
          [(B9600, 0xF0, 100)] + command_byte(0xCC) + command_byte(0x44) + [(B115200, 0xFF, 10)] * 8 +
          [(B9600, 0xF0, 100)] + command_byte(0xCC) + command_byte(0xB4) + [(B115200, 0xFF, 10)] * 8 +
          READ_SCRATCHPAD))
# A brown-out that leaves a DS18B20's conversion unfinished at 0x07FF.
write("fuzz_sim_config", "brownout_07FF",
      sim("brownout all 1 07FF\nall:1:07FF\nall:1:85\nbrownout all 1 power-up", [(0, 9, 200)],
          [(B9600, 0xF0, 100)] + command_byte(0xCC) + command_byte(0x44) + [(B115200, 0xFF, 10)] * 8 +
          READ_SCRATCHPAD))


# ---- fuzz_names ------------------------------------------------------------
# The whole input is the names file's text.
kitchen = rom(0x28, 0xF6E5D4C3B2A1)
write("fuzz_names", "three_spellings",
      ("# sensors\n\n%s  kitchen window \r\n28.A1B2C3D4E5F7\tcellar\n28-f6e5d4c3b2a3 attic\n"
       % kitchen.hex().upper()).encode())
write("fuzz_names", "utf8_names", ("\ufeff%s K\u00fcche\n%s \u6e29\u5ea6 \U0001F321\n"
                                   % (kitchen.hex().upper(), rom(0x10, 0x0800A0B0).hex())).encode("utf-8"))
write("fuzz_names", "latin1_name", kitchen.hex().upper().encode() + b" K\xfcche\n")
write("fuzz_names", "controls", kitchen.hex().upper().encode() + b" a\xc2\x85b\n" +
      rom(0x28, 2).hex().encode() + b" kitchen\xe2\x80\xaerellec\n" + rom(0x28, 3).hex().encode() + b" a\x1bb\n")
write("fuzz_names", "overlong_and_surrogate", kitchen.hex().encode() + b" \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80\n")
write("fuzz_names", "taken_twice", ("%s kitchen\n%s kitchen\n%s other\n"
                                    % (kitchen.hex(), rom(0x28, 9).hex(), kitchen.hex())).encode())
write("fuzz_names", "name_is_a_code", ("%s %s\n" % (kitchen.hex(), rom(0x28, 9).hex())).encode())
write("fuzz_names", "long_name", ("%s %s\n" % (kitchen.hex(), "n" * 65)).encode())

# ---- fuzz_rom_text ---------------------------------------------------------
# The whole input is the text.
write("fuzz_rom_text", "plain", kitchen.hex().upper().encode())
write("fuzz_rom_text", "lower", kitchen.hex().encode())
write("fuzz_rom_text", "owfs", b"28.A1B2C3D4E5F6")
write("fuzz_rom_text", "w1", b"28-f6e5d4c3b2a1")
write("fuzz_rom_text", "wrong_crc", (kitchen[:7] + bytes([kitchen[7] ^ 1])).hex().encode())
write("fuzz_rom_text", "zeros", b"0000000000000000")
write("fuzz_rom_text", "family_zero_short", b"00.A1B2C3D4E5F6")
write("fuzz_rom_text", "not_hex", b"28:A1B2C3D4E5G6")

# ---- fuzz_settings ---------------------------------------------------------
# The whole input is the settings file's text.
with open(os.path.join(HERE, "..", "packaging", "systemd", "serve.conf"), "rb") as shipped:
    write("fuzz_settings", "shipped_serve_conf", shipped.read())
write("fuzz_settings", "every_key",
      b"\xef\xbb\xbfinterval = 0.5\nmqtt = [::1]:1883  # the broker\nmqtt-user = wirelink\n"
      b"mqtt-password-file = /etc/pw#1\nmqtt-id = pi-cellar\nmetrics = 127.0.0.1:9731\nnames = /etc/wirelink/names\n"
      b"parasite = yes\r\n")
write("fuzz_settings", "password_without_user", b"mqtt-password-file = /etc/wirelink/mqtt-password\n")
write("fuzz_settings", "bad_values", b"# x\ninterval = 0x10\n")
write("fuzz_settings", "bad_lines", b"interval\nwatch = 5\nparasite = maybe\nmetrics =   # none\n")
write("fuzz_settings", "exponent", b"interval = 1e3\n")
write("fuzz_settings", "comments_only", b"# only\n  # indented\n\n")

# ---- fuzz_password ---------------------------------------------------------
# A 16-bit padding count, then the file's head; the padding repeats its last byte.
write("fuzz_password", "one_line", u16(0) + b"s3cret\n")
write("fuzz_password", "crlf_and_more", u16(0) + b"s3cret\r\nsecond line\n")
write("fuzz_password", "empty", u16(0))
write("fuzz_password", "empty_first_line", u16(0) + b"\r\nlater\n")
write("fuzz_password", "at_the_bound", u16(4096 - 1) + b"p")
write("fuzz_password", "past_the_bound", u16(4096) + b"p")
write("fuzz_password", "long_line_then_end", u16(4000) + b"x" * 10 + b"\n")

# ---- fuzz_metrics_request --------------------------------------------------
# The limit on lines (one byte, 1 + n % 128), on bytes (16 bits, 1 + n % 16384),
# then what the client sent.
def request(text, lines=99, size=8191):
    return bytes([lines]) + u16(size) + text


write("fuzz_metrics_request", "scrape", request(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9731\r\nAccept: */*\r\n\r\n"))
write("fuzz_metrics_request", "head", request(b"HEAD /metrics HTTP/1.0\r\n\r\n"))
write("fuzz_metrics_request", "range", request(b"GET /metrics?x=1 HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n"))
write("fuzz_metrics_request", "pipelined", request(b"GET /metrics HTTP/1.1\r\n\r\nGET /other HTTP/1.1\r\n\r\n"))
write("fuzz_metrics_request", "unknown_method", request(b"BREW /metrics HTTP/1.1\r\n\r\n"))
write("fuzz_metrics_request", "http09", request(b"GET /metrics\r\n"))
write("fuzz_metrics_request", "folded", request(b"GET /metrics HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n"))
write("fuzz_metrics_request", "too_many_lines",
      request(b"GET /metrics HTTP/1.1\r\n" + b"".join(b"X-%d: a\r\n" % i for i in range(8)) + b"\r\n", lines=3))
write("fuzz_metrics_request", "too_long", request(b"GET /" + b"a" * 100 + b" HTTP/1.1\r\n\r\n", size=63))
write("fuzz_metrics_request", "bare_lf", request(b"\n\nGET /metrics HTTP/1.1\nHost: x\n\n"))
