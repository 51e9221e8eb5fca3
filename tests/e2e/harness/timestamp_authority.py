"""An RFC 3161 timestamp authority on the loopback interface, for signing
test packages without network: an HTTP server in a thread of the test that
answers each request with `openssl ts -reply`, started and stopped by the
test itself (`with TimestampAuthority(...) as tsa: ... tsa.url`)."""

import http.server
import subprocess
import tempfile
import threading
from pathlib import Path

CONFIG = """[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {serial}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1.1
digests = sha256
ess_cert_id_alg = sha256
accuracy = secs:1
"""


def make_tsa_certificate(ca: Path, ca_key: Path, out_cert: Path, out_key: Path, work: Path):
    """A timestamping certificate issued by the given CA."""
    request = work / "tsa.csr"
    extensions = work / "tsa.ext"
    extensions.write_text("basicConstraints=critical,CA:FALSE\n"
                          "keyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=critical,timeStamping\n")
    for command in (
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", out_key,
             "-out", request, "-subj", "/C=CH/O=Quorva Test TSA/CN=Quorva Test TSA"],
            ["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
             "-CAcreateserial", "-CAserial", work / "tsa-ca.srl", "-days", "30", "-sha256",
             "-extfile", extensions, "-out", out_cert]):
        subprocess.run([str(c) for c in command], check=True, capture_output=True)


class TimestampAuthority:
    def __init__(self, cert: Path, key: Path):
        self.cert, self.key = Path(cert), Path(key)
        self.requests = 0

    def __enter__(self):
        self.work = tempfile.TemporaryDirectory(prefix="quorva-tsa-")
        work = Path(self.work.name)
        (work / "serial").write_text("01\n")
        config = work / "ts.cnf"
        config.write_text(CONFIG.format(serial=work / "serial"))
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = work / "query.tsq"
                reply = work / "reply.tsr"
                query.write_bytes(self.rfile.read(int(self.headers.get("Content-Length", 0))))
                answered = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", str(config), "-queryfile", str(query),
                     "-signer", str(authority.cert), "-inkey", str(authority.key),
                     "-out", str(reply)], capture_output=True)
                if answered.returncode != 0:
                    self.send_error(500, answered.stderr.decode(errors="replace")[:200])
                    return
                authority.requests += 1
                body = reply.read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        # One request at a time: the replies share the serial number file.
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
        self.work.cleanup()
