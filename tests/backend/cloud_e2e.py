#!/usr/bin/env python3
"""Cloud account and minutes upload end to end: the test host's real
dispatcher against the fake cloud service over HTTPS with a CA made for this run.

usage: cloud_e2e.py TEST_HOST FAKE_CLOUD_SERVICE
Signs in, checks the session, signs out; imports a 48 kHz stereo WAV, uploads
it as its 16 kHz mono copy, reads the stored result and deletes the session
with its cloud job. No file the program writes holds the password or the
token. Every process it starts is stopped by its pid.
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, summary  # noqa: E402
from online_updates_e2e import Events, first_line, make_certs  # noqa: E402

HOST, SERVICE = sys.argv[1], sys.argv[2]
PASSWORD = "s3cret-pässword"


def stereo_wav(path, seconds=2, rate=48000):
    frames = b"".join(struct.pack("<hh", (i * 37) % 20000 - 10000, (i * 11) % 8000) for i in range(seconds * rate))
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(frames)) + b"WAVEfmt " +
                  struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(frames)) + frames)


def files_holding(root, secrets):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as source:
                    data = source.read()
            except OSError:
                continue
            if any(secret.encode() in data for secret in secrets):
                found.append(path)
    return found


def main():
    folder = tempfile.mkdtemp(prefix="dz_cloud_e2e_")
    processes = []
    try:
        ca, cert, key = make_certs(folder)
        account = os.path.join(folder, "account.json")
        with open(account, "w") as out:
            json.dump({"identifier": "ada@example.org", "password": PASSWORD, "homeRegion": "global",
                       "user": {"id": "u1", "name": "Ada", "identifier": "ada@example.org"}}, out)
        service_log = os.path.join(folder, "service.log")
        service = subprocess.Popen([SERVICE, "--cert", cert, "--key", key, "--account", account, "--log", service_log],
                                   stdout=subprocess.PIPE, text=True)
        processes.append(service)
        origin = first_line(service, "DZ_FAKE_SERVER")

        settings = os.path.join(folder, "settings.json")
        with open(settings, "w") as out:
            json.dump({"globalApiOrigin": origin, "chinaApiOrigin": "https://127.0.0.1:1", "caFile": ca}, out)
        home = os.path.join(folder, "home")
        temp = os.path.join(home, "tmp")
        os.makedirs(temp)
        env = dict(os.environ, DEZIZOVAV_TEST_SETTINGS=settings, TMPDIR=temp, HOME=home,
                   LOCALAPPDATA=os.path.join(home, "local"), XDG_DATA_HOME=os.path.join(home, "data"))
        env.pop("DEZIZOVAV_SIM_SCENARIO", None)
        host = subprocess.Popen([HOST], stdout=subprocess.PIPE, text=True, env=env)
        processes.append(host)
        page = urllib.parse.urlparse(first_line(host, "DZ_TEST_HOST"))
        port, dz_token = page.port, urllib.parse.parse_qs(page.query)["dzToken"][0]
        events = Events(port, dz_token)
        time.sleep(0.2)

        def invoke(cmd, args):
            request = urllib.request.Request(f"http://127.0.0.1:{port}/__dz/invoke", method="POST",
                                             data=json.dumps({"cmd": cmd, "args": args}).encode(),
                                             headers={"X-DZ-Token": dz_token, "Content-Type": "application/json"})
            with urllib.request.urlopen(request, timeout=120) as answer:
                return json.loads(answer.read())

        wrong = invoke("auth_login", {"identifier": "ada@example.org", "password": "nope"})
        check("wrong password", wrong == {"ok": False, "error": "账号或密码错误"}, wrong)
        login = invoke("auth_login", {"identifier": "ada@example.org", "password": PASSWORD, "locale": "zh-CN"})
        check("sign in", login["ok"] and login["value"]["apiBase"] == origin and login["value"]["user"]["name"] == "Ada",
              login)
        token = login["value"]["token"]
        user = invoke("auth_session", {"apiBase": origin, "token": token})
        check("session", user["ok"] and user["value"]["id"] == "u1", user)
        out = invoke("auth_logout", {"apiBase": origin, "token": token})
        check("sign out", out == {"ok": True, "value": None}, out)
        after = invoke("auth_session", {"apiBase": origin, "token": token})
        check("session ended", after == {"ok": True, "value": None}, after)

        login = invoke("auth_login", {"identifier": "ada@example.org", "password": PASSWORD})
        token = login["value"]["token"]
        source = os.path.join(folder, "meeting.wav")
        stereo_wav(source)
        imported = invoke("ai_minutes_import_audio", {"path": source, "title": "Weekly"})
        check("import", imported["ok"], imported)
        session_id = imported["value"]["id"]
        uploaded = invoke("ai_minutes_upload_session", {"apiBase": origin + "/", "token": token, "sessionId": session_id})
        check("upload", uploaded["ok"] and uploaded["value"]["status"] == "completed", uploaded)
        copy = os.path.join(os.path.dirname(imported["value"]["audioPath"]), "upload_16k_mono.wav")
        with open(copy, "rb") as source_copy:
            data = source_copy.read()
        check("mono 16 kHz copy", len(data) == 44 + 2 * 16000 * 2 and struct.unpack("<HI", data[22:28]) == (1, 16000),
              len(data))
        want = f"{len(data)} bytes sha256 {hashlib.sha256(data).hexdigest()}"
        stored = invoke("ai_minutes_get_session", {"sessionId": session_id})["value"]
        check("stored result", stored["cloudJobId"] == "job-1" and stored["status"] == "completed" and
              stored["transcript"][0]["text"] == want and stored["summary"]["title"] == "Fake minutes", stored)
        # The events travel apart from the answer: wait for the last one.
        events.wait(lambda n, p: n == "ai-minutes-upload" and p["stage"] == "done")
        with events.lock:
            stages = [p["stage"] for n, p in events.items if n == "ai-minutes-upload"]
        check("upload events", stages == ["preparing", "uploading", "uploading", "processing", "done"], stages)

        deleted = invoke("ai_minutes_delete_session", {"sessionId": session_id, "apiBase": origin, "token": token})
        check("delete", deleted == {"ok": True, "value": None}, deleted)
        with open(service_log) as log:
            lines = [json.loads(line) for line in log]
        check("job deleted", any(l["method"] == "DELETE" and l["target"] == "/api/ai/minutes/jobs/job-1" for l in lines),
              lines[-1])
        refused = invoke("auth_session", {"apiBase": "https://elsewhere.example", "token": token})
        check("foreign base", refused == {"ok": False, "error": "不允许的服务地址：https://elsewhere.example"}, refused)
        leaks = files_holding(home, [PASSWORD, token])
        check("no secret in the program's files", not leaks, leaks)
    finally:
        for process in processes:
            process.kill()
            process.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
