"""Script steps that keep and compute values: take, let, ${...}, sliced
and pattern checks, control block defaults and new-style lists, run over a
channel that records what is sent and hands back prepared replies."""

import unittest

import simtest  # noqa: F401
import forms
import script
import zenbuf


class FakeSock:
    def gettimeout(self):
        return 5.0

    def settimeout(self, t):
        pass


class FakeChannel:
    def __init__(self, replies=()):
        self.sock = FakeSock()
        self.sent = []
        self.replies = list(replies)
        self.timeout = 5.0

    def send(self, buf):
        self.sent.append(buf)

    def recv(self):
        return self.replies.pop(0)


def reply(func, text, status=b" ", cbf=None):
    cb = forms.cb_build(cbf or {})
    return forms.forms_request(func, cb=cb, ma=forms.ma_build(b"ORDENTRY",
                                                             text))


def run(text, replies=()):
    chan = FakeChannel(replies)
    runner = script.Runner(chan, library=None)
    runner.run(script.parse(text))
    return runner, chan


class Values(unittest.TestCase):
    def test_take_let_and_substitute_compute_a_total(self):
        r, chan = run('''
expect dFmsgi text@0:5~=[0-9]{5}
take qty=text@0:5 price=text@5:9
let net=qty*price
let tax="(net * 8 + 50) // 100"
form dFmsgo fmt=ORDENTRY text="${qty}|${net:014d}|${tax}|${net:>6}"
''', [reply(22, b"00012000001250")])
        text = forms.Reply(chan.sent[0]).get("text")
        self.assertEqual(text, b"00012|00000000015000|1200| 15000")

    def test_take_of_a_byte_field_keeps_its_character(self):
        r, _ = run('expect dFmsgi\ntake key=cb.status\n',
                   [reply(22, b"X", cbf={"status": "3"})])
        self.assertEqual(r.vars["key"], b"3")

    def test_sliced_and_pattern_checks_fail_with_the_key(self):
        cases = [('text@2:3=ABC', b"xxABCx", True),
                 ('text@2:3=ABD', b"xxABCx", False),
                 ('text@0:4~=[0-9]{4}', b"0042", True),
                 ('text@0:4~=[0-9]{4}', b"00 2", False),
                 ('cb.status~=[13]', b"", True),
                 ('text@10:2=', b"short", True)]      # past the end: empty
        for check, text, ok in cases:
            with self.subTest(check=check):
                step = 'expect dFmsgi %s\n' % check
                replies = [reply(22, text, cbf={"status": "3"})]
                if ok:
                    run(step, replies)
                else:
                    with self.assertRaises(script.ScriptError) as e:
                        run(step, replies)
                    self.assertIn(check.split("~")[0].split("=")[0],
                                  str(e.exception))

    def test_expressions_take_arithmetic_only(self):
        for expr, why in (('"__import__(\'os\')"', "bad expression"),
                          ('"a.b"', "bad expression"),
                          ('"1 // 0"', "division by zero"),
                          ('nosuch+1', "nosuch is not set"),
                          ('word', "word is not a number")):
            with self.subTest(expr=expr):
                with self.assertRaises(script.ScriptError) as e:
                    run('expect dFmsgi\ntake word=text\nlet x=%s\n' % expr,
                        [reply(22, b"ABC")])
                self.assertIn(why, str(e.exception))

    def test_unset_variable_in_a_text_fails(self):
        with self.assertRaises(script.ScriptError) as e:
            run('form dFmsgo fmt=X text="${missing}"\n')
        self.assertIn("missing is not set", str(e.exception))


class Requests(unittest.TestCase):
    def test_list_fails_on_another_reply(self):
        with self.assertRaises(script.ScriptError) as e:
            run('list cols=4 rows="AB"\n', [zenbuf.ZenBuf(21)])
        self.assertIn("dFlist reply", str(e.exception))

    def test_control_block_defaults_apply_to_every_form(self):
        _, chan = run('set cb.decimal=, cb.sign=112\n'
                      'form dFmsgo fmt=A\n'
                      'form dFmsgo fmt=B cb.sign=96\n')
        a, b = (forms.Reply(buf) for buf in chan.sent)
        self.assertEqual(a.get("cb.decimal"), ord(","))
        self.assertEqual(a.get("cb.sign"), 112)
        self.assertEqual(b.get("cb.sign"), 96)
        self.assertEqual(b.get("cb.decimal"), ord(","))

    def test_list_sends_header_and_chunks_ending_with_sub_3(self):
        # every request but the last is answered at once
        answers = [zenbuf.ZenBuf(38) for _ in range(3)]
        _, chan = run('list title="Pick" cols=4 rows="AB|CDEFG|H" chunk=6\n',
                      answers)
        self.assertEqual(chan.replies, [])
        head = chan.sent[0]
        self.assertEqual((head.func, len(head.params)), (38, 3))
        self.assertEqual(forms.ma_fields(head.string(1))["text"], b"Pick")
        self.assertEqual((head.number(2), head.number(3)), (3, 4))
        chunks = chan.sent[1:]
        data = b"".join(forms.ma_fields(c.string(1))["text"]
                        for c in chunks)
        self.assertEqual(data, b"AB  \nCDEF\nH   \n")
        self.assertEqual([c.sub for c in chunks], [0, 0, 3])
        self.assertTrue(all(len(c.params) == 1 for c in chunks))


if __name__ == "__main__":
    unittest.main()
