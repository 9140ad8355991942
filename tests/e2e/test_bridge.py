import subprocess
import unittest
import urllib.parse

from harness import PageServer, ShellTestCase, X11_CLOSE, wait_for

REFUSED = "Command plugin:window|close not allowed by ACL"


class BridgeTest(ShellTestCase):
    def check_calls(self, page, fell_back):
        s = self.open_session(page=page, query="?scenario=calls").start()
        r = s.reports("calls")[0]
        self.assertEqual(r["fell_back"], fell_back)
        self.assertEqual(r["emit"], {"ok": None})
        self.assertEqual(r["refused"], {"err": REFUSED})
        self.assertEqual(r["unknown_plugin"], {"err": "Command plugin:nope|x not allowed by ACL"})
        self.assertEqual(r["remote_app_command"], {"err": "Command nope not allowed by ACL"})
        self.assertIn("err", r["bad_event"])
        self.assertEqual(r["missing_arg"],
                         {"err": "invalid args `event` for command `emit`: "
                                 "command emit missing required key event"})
        self.assertEqual(r["version"], {"ok": "0.1.0"})
        self.assertEqual(r["title"], {"ok": "Brindlewick"})
        self.assertEqual(r["inner_size"], {"ok": {"width": 1200, "height": 820}})
        self.assertEqual(r["join"], {"ok": "a/c"})
        # The web view fills the window below its menu bar.
        self.assertEqual(r["webview_size"]["ok"]["width"], 1200)
        self.assertTrue(700 < r["webview_size"]["ok"]["height"] < 820, r["webview_size"])
        self.assertEqual([e["payload"] for e in r["received"]], [{"n": 1}, {"n": 2}])
        for e in r["received"]:
            self.assertEqual(e["event"], "demo")
            self.assertIsInstance(e["id"], int)
        return s

    def test_round_trip_over_the_scheme_transport(self):
        self.check_calls("bridge.html", fell_back=False)

    def test_round_trip_over_the_message_transport(self):
        # The page's content security policy blocks the ipc scheme.
        self.check_calls("bridge_csp.html", fell_back=True)

    def test_wrong_invoke_key_gets_no_answer(self):
        s = self.open_session(page="bridge.html", query="?scenario=wrong_key").start()
        r = s.reports("wrong_key")[0]
        # The scheme request is ended at once with a bare refusal; the message
        # gets no callback.
        self.assertEqual(r["scheme"], {"status": 403})
        self.assertEqual(r["message"], {"timeout": True})
        self.assertEqual(r["reply"], {"type": "undefined"})
        self.assertEqual(r["still_works"], {"ok": None})
        errors = s.stderr_text()
        self.assertIn("invoke key", errors)
        self.assertNotIn("00000000000000000000", errors)

    def test_answers_and_events_keep_their_order_over_the_message_transport(self):
        s = self.open_session(page="bridge_csp.html", query="?scenario=order").start()
        r = s.reports("order")[0]
        self.assertTrue(r["fell_back"])
        self.assertEqual(r["seen"], ["answer a", "event b", "answer b"])

    def stream(self, page, count, size):
        s = self.open_session(page=page, query="?scenario=channel").start()
        channel = s.reports("channel_open")[0]["id"]
        s.command(f"stream {channel} {count} {size}")
        values = s.reports("channel_end")[0]["values"]
        self.assertEqual([v["i"] for v in values], list(range(count)))
        for v in values:
            self.assertEqual(v["pad"], "x" * size)

    def test_channel_streams_values_in_order_and_ends(self):
        self.stream("bridge.html", 50, 10)

    def test_channel_values_over_the_inline_limit_are_fetched(self):
        # 20000-byte objects go through the channel-data queue and its fetch command.
        self.stream("bridge.html", 3, 20000)

    def test_request_bodies_around_the_read_pieces_arrive_whole(self):
        s = self.open_session(page="bridge.html", query="?scenario=body_sizes").start()
        r = s.reports("body_sizes", timeout=60)[0]
        self.assertFalse(r["fell_back"])
        piece = 256 * 1024
        self.assertEqual([x["size"] for x in r["results"]][1:],
                         [piece - 1, piece, piece + 1, 2 * piece, 2 * piece + 1, 5 * piece + 7])
        for result in r["results"]:
            self.assertEqual((result["answer"], result["intact"]), ("ok", True), result)

    def test_large_object_arrives_intact_over_the_message_transport(self):
        self.stream("bridge_csp.html", 3, 20000)

    def test_events_from_the_shell_and_window_events_reach_listeners(self):
        s = self.open_session(page="bridge.html", query="?scenario=listen").start()
        s.reports("listening")
        s.command('emit from-shell {"n": 4}')
        event = s.reports("event")[0]
        self.assertEqual((event["event"], event["payload"]), ("from-shell", {"n": 4}))
        self.assertIsInstance(event["id"], int)

        subprocess.run([X11_CLOSE, s.window_id()], env=s.env, check=True, timeout=10)
        events = s.reports("event", 2)
        self.assertEqual(events[1]["event"], "brindlewick://close-requested")

        s.command("show")
        s.command("resize 1000 700")
        resized = wait_for(lambda: [e for e in s.reports("event", 2)
                                    if e["event"] == "brindlewick://resize"],
                           what="a resize event")
        self.assertEqual(resized[-1]["payload"], {"width": 1000, "height": 700})

    def check_frame(self, frame_page):
        # 127.0.0.2 is another origin on the loopback interface.
        other = PageServer(host="127.0.0.2")
        self.addCleanup(other.close)
        frame = urllib.parse.quote(other.url(frame_page), safe="")
        s = self.open_session(page="bridge.html", query=f"?scenario=frame&frame={frame}").start()
        r = s.reports("frame")[0]
        seen = r["frame"]
        for name in ("bridge", "events", "flag"):
            self.assertEqual(seen[name], "undefined", name)
        for answer in seen["scheme"]:
            self.assertIn(answer, ({"status": 403}, {"failed": True}))
        self.assertEqual(r["received"], ["mine"])
        self.assertEqual(r["still_works"], {"ok": None})
        self.assertTrue(s.state()["visible"])
        if seen["handler"]:
            self.assertGreaterEqual(s.stderr_text().count("invoke key did not match"), 2)

    def test_embedded_frame_of_another_origin_has_no_bridge_and_no_voice(self):
        self.check_frame("frame.html")

    def test_embedded_frame_that_blocks_the_ipc_scheme_has_no_voice_either(self):
        self.check_frame("frame_csp.html")

    def test_deeply_nested_json_is_refused_and_the_shell_goes_on(self):
        s = self.open_session(page="bridge.html", query="?scenario=nested").start()
        r = s.reports("nested")[0]
        # Sent with a guessed key, the body is never read.
        self.assertEqual(r["scheme"], {"status": 403, "text": ""})
        self.assertIn("not available", r["refused"])
        self.assertEqual(len(r["errors"]), 1, r["errors"])
        for error in r["errors"]:
            self.assertIn("JSON nests deeper than 128 levels", error)
        self.assertEqual(r["still_works"], {"ok": None})
        self.assertIsNone(s.shell.poll())

    def test_a_hostile_frame_cannot_crash_stall_or_flood_the_shell(self):
        other = PageServer(host="127.0.0.2")
        self.addCleanup(other.close)
        frame = urllib.parse.quote(other.url("hostile_frame.html?flood=3000"), safe="")
        s = self.open_session(page="bridge.html",
                              query=f"?scenario=hostile&frame={frame}").start()
        r = s.reports("hostile", timeout=60)[0]
        seen = r["frame"]
        # A Blob body without the bridge's headers, and one with a guessed key,
        # are refused on their headers alone.
        self.assertEqual(seen["blob_bare"], {"status": 500})
        self.assertEqual(seen["blob_guessed"], {"status": 403})
        # Every guess is ended, none is left pending in the engine.
        self.assertEqual(seen["flood"]["statuses"], {"403": 3000})
        self.assertGreater(r["during"]["ok"], 0)
        self.assertEqual(r["during"]["failed"], 0)
        self.assertEqual(r["still_works"], {"ok": None})
        self.assertIsNone(s.shell.poll())
        lines = [line for line in s.stderr_text().splitlines() if "invoke key" in line]
        self.assertLessEqual(len(lines), 4, lines)

    def test_blob_and_file_arguments_travel_as_bytes(self):
        s = self.open_session(page="bridge.html", query="?scenario=blob_payload").start()
        r = s.reports("blob_payload")[0]
        bytes_refusal = ("invalid args `event` for command `emit`: command emit expected a "
                         "value for key event but the IPC call used a bytes payload")
        self.assertEqual(r["blob"], {"err": bytes_refusal})
        self.assertEqual(r["file"], {"err": bytes_refusal})
        self.assertEqual(r["still_works"], {"ok": None})

    def test_getters_the_page_puts_on_object_prototype_never_see_the_key(self):
        s = self.open_session(page="bridge.html", query="?scenario=key_traps").start()
        r = s.reports("key_traps")[0]
        self.assertEqual(r["call"], {"ok": None})
        self.assertIn("err", r["bytes"])
        for entry in r["seen"]:
            self.assertNotIn("brindlewick-invoke-key", [n.lower() for n in entry.get("names", [])],
                             entry)
            self.assertFalse(entry["where"].startswith("set "), entry)

    def check_foreign_document(self, other):
        self.addCleanup(other.close)
        to = urllib.parse.quote(other.url("foreign.html"), safe="")
        s = self.open_session(page="bridge.html", query=f"?scenario=leave&to={to}").start()
        s.reports("leaving")
        seen = wait_for(lambda: [r["data"] for r in other.snapshot() if r["kind"] == "foreign"],
                        30, what="the foreign document's report")[0]
        self.assertEqual(seen["origin"], f"http://{other.host}:{other.port}")
        for name in ("bridge", "events", "flag", "ipc"):
            self.assertEqual(seen[name], "undefined", name)
        self.assertIsNone(s.shell.poll())

    def test_a_document_of_another_host_in_the_window_gets_no_bridge(self):
        self.check_foreign_document(PageServer(host="127.0.0.2"))

    def test_a_document_of_another_port_of_the_same_host_gets_no_bridge(self):
        self.check_foreign_document(PageServer(host="127.0.0.1"))


if __name__ == "__main__":
    unittest.main()
