import random
import unittest

import simtest  # noqa: F401
import utsxfer


class Encodings(unittest.TestCase):
    def test_lines_encode_as_the_workstation_sends_them(self):
        cases = [
            ("100 blanks: 90 and 10", b" " * 100, b"\x7f\x79 \x7f\x29 "),
            ("a run of three stays", b"aaa", b"aaa"),
            ("a tab from column 1 to the next stop", b"\tb", b"\x7f\x23 b"),
            ("a tab from column 2", b"a\tb", b"a   b"),
            ("control bytes as GS in a hex run", b"x\x01\x02y", b"x\x1c1d1d\x1dy"),
            ("bytes above 0x7F", b"\xe9t\xe9", b"\x1ce9\x1dt\x1ce9\x1d"),
        ]
        for what, line, sent in cases:
            self.assertEqual(utsxfer.encode_text(utsxfer.prepare(line)), sent, what)

    def test_decoding_gives_the_prepared_line_back(self):
        rng = random.Random(5)
        for _ in range(300):
            line = bytes(rng.choice(b"  aab\xe9\x01x") for _ in range(rng.randrange(300)))
            p = utsxfer.prepare(line)
            self.assertEqual(utsxfer.decode_text(utsxfer.encode_text(p)), p)

    def test_61_bytes_give_a_full_record_and_one_group(self):
        data = bytes((i * 5) & 0xFF for i in range(61))
        recs = [utsxfer.encode6(data[:60]), utsxfer.encode6(data[60:])]
        self.assertEqual([len(r) for r in recs], [80, 4])
        self.assertTrue(all(0x20 <= c < 0x60 for c in recs[0]))
        self.assertEqual(utsxfer.encode6(b"\xff"), b"_P  ")
        self.assertEqual(utsxfer.decode6(recs[0]) + utsxfer.decode6(recs[1])[:1], data)

    def test_records_become_the_file_by_their_header(self):
        data = bytes(random.Random(1).randrange(256) for _ in range(1000))
        head = b"$*BINHDR*$ 1.0   U 00644 1000".ljust(54)
        recs = [head] + [utsxfer.encode6(data[at:at + 60]) for at in range(0, 1000, 60)]
        self.assertEqual(utsxfer.file_from_records(recs), data)
        text = [b"$*CMPHDR*$", b"ab\x7f\x23c", b""]
        self.assertEqual(utsxfer.file_from_records(text), b"abcccc\n\n")
        self.assertEqual(utsxfer.file_from_records([b"plain", b"x"]), b"plain\nx\n")

    def test_blocks_keep_records_whole(self):
        blocks = utsxfer.blocks_of([b"a" * 5, b"b" * 5, b"c" * 20], 12)
        self.assertEqual(blocks, [b"aaaaa\nbbbbb\n", b"c" * 20 + b"\n"])


if __name__ == "__main__":
    unittest.main()
