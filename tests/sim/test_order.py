"""The order-entry example transaction (examples/scripts/order.zs) run by
the simulator process against a fake workstation that answers every
request as an operator at a real one would: the host's totals are
computed from the typed values, and a wrong answer fails the run."""

import os
import unittest

import simtest
from simtest import Sim, FakeWorkstation
import forms
from zenbuf import ZenBuf

EXAMPLES = os.path.join(simtest.SIM_DIR, "examples")
CUST = b"BOLT AND NUT CO".ljust(20)
TYPED = CUST + b"A100  " + b"00012" + b"000001250" + b"00123126"
NET, TAX, TOTAL = 15000, 1200, 16200


class Operator(FakeWorkstation):
    """Answers the requests in order: (function, reply text or None to
    send the request's text back, termination code)."""

    def answer(self, func, text=None, code=b" "):
        req = self.recv()
        if req.func != func:
            raise AssertionError("expected %d, got %s" % (func,
                                                          req.describe()))
        if func == 38:           # a new-style list: header, then chunks
            data = b""
            self.send(ZenBuf(38))
            while True:
                chunk = self.recv()
                data += forms.ma_fields(chunk.string(1))["text"]
                if chunk.sub == 3:
                    break
                self.send(ZenBuf(38))
            self.send(forms.forms_request(38, ma=forms.ma_build(b"", text)))
            return req, data
        sent = forms.Reply(req)
        cb = bytearray(sent.get("cb"))
        forms.cb_set(cb, "status", code)
        ma = forms.ma_build(sent.get("fmt"), sent.get("text")
                            if text is None else text)
        self.send(forms.forms_request(func, cb=bytes(cb), ma=ma))
        return sent, None


class OrderTransaction(unittest.TestCase):
    def setUp(self):
        self.sim = Sim("--library", os.path.join(EXAMPLES, "library"),
                       "--scripts", os.path.join(EXAMPLES, "scripts"),
                       "--port", "0").start_server()
        self.ws = Operator()

    def tearDown(self):
        self.sim.stop()
        self.ws.close()

    def run_order(self, confirm=b"Y"):
        w = self.ws
        w.login(self.sim.port)
        w.read_until(b"$ ")
        w.type(b"zendra order\r")
        w.answer_open()
        w.accept()
        w.answer(21)
        w.answer(22, b"1")
        w.answer(21)
        _, rows = w.answer(38, CUST.ljust(80))
        self.assertIn(CUST + b"\n", rows)
        sent, _ = w.answer(21)
        self.assertEqual(sent.get("text"), CUST)
        w.answer(22, TYPED + b"0" * 42)
        totals, _ = w.answer(21)
        w.answer(33)
        conf, _ = w.answer(22, b"%014d" % TOTAL + confirm)
        return totals, conf

    def test_totals_come_from_the_reply_and_f3_returns_to_the_menu(self):
        totals, conf = self.run_order()
        self.assertEqual(totals.get("text"), TYPED + b"%014d%014d%014d" % (
            NET, TAX, TOTAL))
        self.assertEqual(conf.get("fmt").rstrip(), b"ORDCONF")
        w = self.ws
        w.answer(34)
        w.answer(21)
        w.answer(22, code=b"3")
        w.answer(21)
        w.answer(22, b"9")
        self.assertEqual(w.recv().func, 203)
        w.send(ZenBuf(203))
        self.assertEqual(self.sim.wait_line("transaction"),
                         "transaction order: ok")
        self.assertIn(b"transaction order: ok", w.read_until(b"$ "))

    def test_a_wrong_answer_fails_the_transaction(self):
        self.run_order(confirm=b"N")
        line = self.sim.wait_line("transaction")
        self.assertTrue(line.startswith("transaction order: FAILED"), line)
        self.assertIn("text@14:1", line)


if __name__ == "__main__":
    unittest.main()
