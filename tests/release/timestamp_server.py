#!/usr/bin/env python3
"""A time-stamp authority (RFC 3161 over HTTP) for signing a release in a test, answered by
`openssl ts -reply`. Prints its port, then serves until it is killed; given ANSWERS, it stops
listening after that many requests (a server that fails part-way through a release).

    timestamp_server.py FOLDER [ANSWERS]   FOLDER gets the authority's certificate (tsa-cert.pem)
"""
import http.server
import os
import signal
import subprocess
import sys
import tempfile

folder = os.path.abspath(sys.argv[1])
answers = int(sys.argv[2]) if len(sys.argv) > 2 else None
cert, key = os.path.join(folder, "tsa-cert.pem"), os.path.join(folder, "tsa-key.pem")
config = os.path.join(folder, "tsa.cnf")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                "-out", cert, "-days", "2", "-subj", "/CN=Zorvan Now Playing test time stamps",
                "-addext", "extendedKeyUsage=critical,timeStamping"],
               check=True, capture_output=True)
with open(config, "w") as out:
    out.write(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/tsa-serial
crypto_device = builtin
signer_cert = {cert}
signer_key = {key}
certs = {cert}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")
with open(os.path.join(folder, "tsa-serial"), "w") as out:
    out.write("01\n")


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "q.tsq"), "wb") as out:
                out.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                   os.path.join(scratch, "q.tsq"), "-out",
                                   os.path.join(scratch, "r.tsr")], capture_output=True)
            if made.returncode != 0:
                self.send_error(500, made.stderr.decode(errors="replace")[:200])
                return
            with open(os.path.join(scratch, "r.tsr"), "rb") as reply:
                body = reply.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
print(server.server_port, flush=True)
if answers is None:
    server.serve_forever()
else:
    for _ in range(answers):
        server.handle_request()
    server.server_close()
    signal.pause()
