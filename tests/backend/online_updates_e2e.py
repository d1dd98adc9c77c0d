#!/usr/bin/env python3
"""Online updates end to end: the test host's real dispatcher against the fake
download site over HTTPS with a CA made for this run.

usage: online_updates_e2e.py TEST_HOST FAKE_DOWNLOAD_SITE
Checks the application and firmware update checks, the installer and firmware
downloads with their events, the cached re-verify, a cancel, the install
refusal of this platform, and that both downloads end: a body past the declared
size is cut off at once, an endless body without a declared size at the bound
(shrunk to 8 MiB), a trickling body at the low-speed bound (shrunk to 3 s),
endless interim answers and trickling headers at the answer's wait (shrunk to
2 s), all through the scenario's timings. The test host killed with SIGKILL
during a download leaves no downloader behind, and its partial file goes at
the next start. Where it can (as root, in a mount namespace of its own, into
which it re-runs itself) the downloads' temporary folder is a 32 MiB tmpfs, so
that a download past its bound fails on a full folder instead of filling the
disk. Every process it starts is stopped by its pid.
"""
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

from checks import check, summary

HOST, SITE = sys.argv[1], sys.argv[2]


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(folder):
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as out:
        out.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=e2e CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"])
    run(["openssl", "req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
         "-days", "2", "-extfile", ext])
    return ca, cert, key


def first_line(process, tag, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if line.startswith(tag + " "):
            return line.split(" ", 1)[1].strip()
        if not line and process.poll() is not None:
            break
    raise RuntimeError(f"{tag} line not seen")


class Events(threading.Thread):
    """Reads the host's event stream."""

    def __init__(self, port, token):
        super().__init__(daemon=True)
        self.items, self.lock = [], threading.Lock()
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(f"GET /__dz/events?dzToken={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        self.start()

    def run(self):
        buffer, name = b"", None
        while True:
            data = self.sock.recv(65536)
            if not data:
                return
            buffer += data
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                text = line.decode()
                if text.startswith("event: "):
                    name = text[7:]
                elif text.startswith("data: ") and name:
                    with self.lock:
                        self.items.append((name, json.loads(text[6:])))

    def of(self, request_id):
        with self.lock:
            return [(n, p) for n, p in self.items if p.get("requestId") == request_id]

    def wait(self, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if any(predicate(n, p) for n, p in self.items):
                    return True
            time.sleep(0.02)
        return False


def own_mount_namespace():
    """Re-runs this script in a mount namespace of its own when one can be made."""
    if os.environ.get("DZ_E2E_OWN_MOUNTS") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    probe = ["unshare", "--mount", "--propagation", "private", "true"]
    if subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return
    os.environ["DZ_E2E_OWN_MOUNTS"] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv])


def small_folder(path):
    """A 32 MiB tmpfs at path, in this script's own mount namespace only."""
    if not os.environ.get("DZ_E2E_OWN_MOUNTS"):
        print("note: no mount namespace of its own; the temporary folder is not size-limited", flush=True)
        return False
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m,mode=0700", "tmpfs", path], check=True)
    return True


def children_of(pid):
    """Process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def ended(pid):
    """Gone, or a zombie waiting for a reaper: no longer running either way."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def main():
    folder = tempfile.mkdtemp(prefix="dz_online_updates_e2e_")
    processes = []
    mounted = False
    try:
        ca, cert, key = make_certs(folder)
        installer = os.urandom(300_000)
        firmware = os.urandom(200_000)
        for name, data in (("setup.exe", installer), ("tx.bin", firmware)):
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
        installer_sha = hashlib.sha256(installer).hexdigest()
        firmware_sha = hashlib.sha256(firmware).hexdigest()
        routes = {
            "/downloads/rq52-tools/app/version.json": {"body": json.dumps({
                "version": "0.2.0", "notes": "new",
                "platforms": {"windows-x86_64": {"url": "{origin}/dl/RQ52_Tools_Setup.exe", "sha256": installer_sha,
                                                 "size": len(installer)}}})},
            "/downloads/rq52-tools/firmware/version.json": {"body": json.dumps({"packages": [
                {"target": "tx", "version": "2.0", "url": "{origin}/fw/tx.bin", "sha256": firmware_sha,
                 "size": len(firmware)},
                {"target": "rx", "version": "3.0", "url": "{origin}/fw/slow.bin", "sha256": firmware_sha},
                {"target": "box", "version": "4.0", "url": "{origin}/fw/huge.ufw", "sha256": firmware_sha,
                 "size": 65536}]})},
            "/dl/RQ52_Tools_Setup.exe": {"file": os.path.join(folder, "setup.exe")},
            "/fw/tx.bin": {"file": os.path.join(folder, "tx.bin")},
            "/fw/slow.bin": {"file": os.path.join(folder, "tx.bin"), "bytesPerSecond": 20000},
            # 4 MiB for an offer of 64 KiB, announced; the installer's without a length.
            "/fw/huge.ufw": {"body": "x" * 65536, "repeat": 64},
            "/dl/Huge_Setup.exe": {"body": "x" * 65536, "repeat": 64, "noLength": True},
            # Without an end, a declared size or a length.
            "/fw/endless.bin": {"body": "e" * 65536, "endless": True},
            "/dl/Endless_Setup.exe": {"body": "e" * 65536, "endless": True},
            # An answer that never comes: "102 Processing" again and again, or headers without end.
            "/fw/processing.bin": {"interimEveryMs": 200},
            "/dl/Trickling_Setup.exe": {"headerEveryMs": 200},
            # 64 KiB, then nothing: a download that runs until it is stopped.
            "/fw/stalled.bin": {"body": "s" * 200_000, "stallAfter": 65536},
            # Two bytes every 100 ms: neither the answer nor the idle time-out ever trips.
            "/fw/trickle.bin": {"body": "t" * 100_000, "bytesPerSecond": 20},
            "/dl/Slow_Setup.exe": {"body": "t" * 100_000, "bytesPerSecond": 20},
        }
        routes_file = os.path.join(folder, "routes.json")
        with open(routes_file, "w") as out:
            json.dump(routes, out)
        site = subprocess.Popen([SITE, "--cert", cert, "--key", key, "--routes", routes_file],
                                stdout=subprocess.PIPE, text=True)
        processes.append(site)
        origin = first_line(site, "DZ_FAKE_SERVER")

        settings = os.path.join(folder, "settings.json")
        with open(settings, "w") as out:
            json.dump({"globalDownloadOrigin": origin, "chinaDownloadOrigin": "https://127.0.0.1:1",
                       "caFile": ca}, out)
        temp = os.path.join(folder, "tmp")
        os.makedirs(temp)
        mounted = small_folder(temp)
        # No devices; only the downloads' bounds: the low-speed one shrunk from
        # 60 s, the answer's wait from 100 s, the size bounds from 256 MiB and 1 GiB.
        scenario = os.path.join(folder, "scenario.json")
        bound = 8 << 20
        with open(scenario, "w") as out:
            json.dump({"timings": {"downloadLowSpeedMs": 3000, "downloadAnswerMs": 2000,
                                   "downloadBoundBytes": bound}}, out)
        env = dict(os.environ, DEZIZOVAV_TEST_SETTINGS=settings, TMPDIR=temp, HOME=folder,
                   LOCALAPPDATA=os.path.join(folder, "local"), XDG_DATA_HOME=os.path.join(folder, "data"),
                   DEZIZOVAV_SIM_SCENARIO=scenario)

        def start_host():
            started = subprocess.Popen([HOST], stdout=subprocess.PIPE, text=True, env=env)
            processes.append(started)
            address = urllib.parse.urlparse(first_line(started, "DZ_TEST_HOST"))
            return started, address.port, urllib.parse.parse_qs(address.query)["dzToken"][0]

        host, port, token = start_host()
        events = Events(port, token)
        time.sleep(0.2)  # the stream's first bytes arrive before any command runs

        def invoke(cmd, args, timeout=120):
            request = urllib.request.Request(f"http://127.0.0.1:{port}/__dz/invoke", method="POST",
                                             data=json.dumps({"cmd": cmd, "args": args}).encode(),
                                             headers={"X-DZ-Token": token, "Content-Type": "application/json"})
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.loads(answer.read())

        def bounded(cmd, args):
            """The answer, or a note that none came in 60 s (the download never ended)."""
            try:
                return invoke(cmd, args, timeout=60)
            except OSError as error:
                return {"ok": None, "error": f"no answer: {error}"}

        def cut_off(answer, prefix):
            """Whether the answer is the size refusal, naming what arrived: past 64 KiB, within one block."""
            found = re.fullmatch(prefix + r"：已下载 (\d+) 字节，清单声明 65536 字节", answer.get("error") or "")
            return answer["ok"] is False and found is not None and 65536 < int(found.group(1)) <= 2 * 65536

        app = invoke("check_app_update", {})
        check("app check", app["ok"] and app["value"]["updateAvailable"] and
              app["value"]["source"] == origin + "/downloads/rq52-tools/app/version.json", app)

        info = app["value"]
        got = invoke("download_app_installer", {"url": info["installerUrl"], "sha256": info["sha256"],
                                                "size": info["size"], "requestId": "a1"})
        check("installer download", got["ok"] and got["value"]["sha256"] == installer_sha, got)
        # Events travel apart from the answer: wait for the last one before reading them.
        events.wait(lambda n, p: p.get("requestId") == "a1" and p.get("percent") == 100)
        phases = [(p["phase"], p["percent"]) for n, p in events.of("a1") if n == "app-installer-progress"]
        check("installer events", phases[:2] == [("downloading", 0), ("downloading", 0)] and
              phases[-2:] == [("verifying", 96), ("verifying", 100)], phases)
        again = invoke("download_app_installer", {"url": info["installerUrl"], "sha256": info["sha256"], "requestId": "a2"})
        events.wait(lambda n, p: p.get("requestId") == "a2" and p.get("percent") == 100)
        phases = [(p["phase"], p["percent"], p["message"]) for n, p in events.of("a2")]
        check("installer cached", again["ok"] and phases == [("verifying", 96, "正在校验已下载安装包"),
                                                             ("verifying", 100, "安装包校验完成")], phases)
        # The manifest's size is the limit: 4 MiB without a length are cut off past it.
        huge = invoke("download_app_installer", {"url": origin + "/dl/Huge_Setup.exe", "sha256": installer_sha,
                                                 "size": 65536, "requestId": "a3"})
        check("installer cut off at its size", cut_off(huge, "安装包下载数据不完整"), huge)
        events.wait(lambda n, p: p.get("requestId") == "a3" and p.get("phase") == "failed")
        check("installer cut-off event", [(p["phase"], p["percent"]) for n, p in events.of("a3")][-1] == ("failed", 0),
              events.of("a3")[-1:])
        # Two downloads of one trickling installer: the first ends at the bound,
        # and the second, waiting behind it, ends after it.
        slow_url = origin + "/dl/Slow_Setup.exe"
        answers = {}
        pair = [threading.Thread(target=lambda rid=rid: answers.update({rid: bounded(
            "download_app_installer", {"url": slow_url, "sha256": installer_sha, "requestId": rid})}))
            for rid in ("s1", "s2")]
        for thread in pair:
            thread.start()
        for thread in pair:
            thread.join(130)
        too_slow = {"ok": False, "error": "download too slow: under 1024 bytes/s for 3 s"}
        check("trickling installers end", answers == {"s1": too_slow, "s2": too_slow}, answers)
        cache = os.listdir(os.path.join(temp, "DeziZovav", "app-installers"))
        check("no installer part left", all(name.startswith("RQ52_Tools_Setup.exe") for name in cache), cache)
        install = invoke("install_app_update", {"path": got["value"]["path"]})
        check("install refused here", install == {"ok": False, "error":
              "启动安装助手失败：elevated install is not available on this platform"}, install)

        fw = invoke("check_firmware_update", {"target": "TX", "currentVersion": "1.0", "sourceUrl": None})
        check("firmware check", fw["ok"] and fw["value"]["updateAvailable"] and fw["value"]["package"]["size"] == len(firmware), fw)
        got = invoke("download_firmware_update", {"package": fw["value"]["package"], "requestId": "f1"})
        check("firmware download", got["ok"] and got["value"]["sizeBytes"] == len(firmware), got)
        events.wait(lambda n, p: p.get("requestId") == "f1" and p.get("percent") == 100)
        phases = [(p["phase"], p["percent"]) for n, p in events.of("f1") if n == "firmware-upgrade-progress"]
        check("firmware events", phases[0] == ("downloading", 0) and phases[-1] == ("verifying", 100), phases)

        slow = invoke("check_firmware_update", {"target": "rx", "currentVersion": "1.0"})["value"]["package"]
        outcome = {}
        worker = threading.Thread(target=lambda: outcome.update(invoke("download_firmware_update",
                                                                       {"package": slow, "requestId": "c1"})))
        worker.start()
        flowing = events.wait(lambda n, p: p.get("requestId") == "c1" and (p.get("transferredBytes") or 0) > 0)
        check("cancel: bytes flow", flowing)
        cancel = invoke("cancel_firmware_update", {"requestId": "c1"})
        worker.join(60)
        check("cancel answered true", cancel == {"ok": True, "value": True}, cancel)
        check("cancelled download", outcome == {"ok": False, "error": "download cancelled"}, outcome)
        left = os.listdir(os.path.join(temp, "DeziZovav", "firmware"))
        check("nothing left", all("3.0" not in name for name in left), left)
        check("cancel after the end", invoke("cancel_firmware_update", {"requestId": "c1"})["value"] is False)

        # The offer declares 64 KiB; the site announces and sends 4 MiB.
        huge = invoke("check_firmware_update", {"target": "box"})["value"]["package"]
        cut = bounded("download_firmware_update", {"package": huge, "requestId": "h1"})
        check("firmware cut off at its size", cut_off(cut, "固件下载数据不完整"), cut)
        trickle = {"target": "tx", "version": "9.0", "url": origin + "/fw/trickle.bin", "sha256": firmware_sha,
                   "size": 100_000}
        slow_fw = bounded("download_firmware_update", {"package": trickle, "requestId": "t1"})
        check("trickling firmware ends", slow_fw == too_slow, slow_fw)
        left = os.listdir(os.path.join(temp, "DeziZovav", "firmware"))
        check("no firmware part left", all("4.0" not in name and "9.0" not in name for name in left), left)

        # Without a declared size, the bound ends an endless body; nothing of it stays.
        beyond = {"ok": False, "error": f"固件下载数据过大：超过上限 {bound} 字节"}
        endless = {"target": "tx", "version": "5.0", "url": origin + "/fw/endless.bin", "sha256": firmware_sha}
        check("endless firmware ends at the bound", bounded("download_firmware_update",
                                                            {"package": endless, "requestId": "e1"}) == beyond)
        endless_setup = bounded("download_app_installer", {"url": origin + "/dl/Endless_Setup.exe",
                                                           "sha256": installer_sha, "requestId": "e2"})
        check("endless installer ends at the bound", endless_setup ==
              {"ok": False, "error": f"安装包下载数据过大：超过上限 {bound} 字节"}, endless_setup)
        left = os.listdir(os.path.join(temp, "DeziZovav", "firmware"))
        left += os.listdir(os.path.join(temp, "DeziZovav", "app-installers"))
        check("nothing of the endless bodies left", all("5.0" not in n and "Endless" not in n for n in left), left)
        if mounted:
            usage = shutil.disk_usage(temp)
            check("the small folder is not filled", usage.used < 4 << 20, usage)

        # An answer that never comes ends at the answer's wait, whatever arrives meanwhile.
        processing = {"target": "tx", "version": "6.0", "url": origin + "/fw/processing.bin", "sha256": firmware_sha}
        waited = bounded("download_firmware_update", {"package": processing})
        check("endless interim answers end", waited == {"ok": False, "error": "native downloader failed: download "
                                                        f"timed out: {origin}/fw/processing.bin"}, waited)
        waited = bounded("download_app_installer", {"url": origin + "/dl/Trickling_Setup.exe", "sha256": installer_sha})
        check("trickling headers end", waited == {"ok": False, "error": "native downloader failed: download "
                                                  f"timed out: {origin}/dl/Trickling_Setup.exe"}, waited)

        # The program killed during a download: its downloader ends with it, and
        # the partial file it leaves goes at the next start.
        stalled = {"target": "rx", "version": "7.0", "url": origin + "/fw/stalled.bin", "sha256": firmware_sha}
        threading.Thread(target=lambda: bounded("download_firmware_update",
                                                {"package": stalled, "requestId": "k1"}), daemon=True).start()
        flowing = events.wait(lambda n, p: p.get("requestId") == "k1" and (p.get("transferredBytes") or 0) > 0)
        helpers = children_of(host.pid)
        check("killed: a downloader ran", flowing and len(helpers) == 1, helpers)
        partials = [n for n in os.listdir(os.path.join(temp, "DeziZovav", "firmware")) if n.endswith(".partial")]
        check("killed: its partial file is there", partials == ["rq52_rx_v7.0.bin.partial"], partials)
        host.kill()
        host.wait()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not all(ended(pid) for pid in helpers):
            time.sleep(0.05)
        check("killed: no downloader left", all(ended(pid) for pid in helpers), helpers)
        host, port, token = start_host()
        partials = [n for n in os.listdir(os.path.join(temp, "DeziZovav", "firmware")) if n.endswith(".partial")]
        check("restarted: the partial file is gone", partials == [], partials)
    finally:
        for process in processes:
            process.kill()
            process.wait()
        if mounted:
            subprocess.run(["umount", os.path.join(folder, "tmp")], check=False)
        shutil.rmtree(folder, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    own_mount_namespace()
    sys.exit(main())
