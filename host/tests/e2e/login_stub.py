# A homeserver that can only log one user in: enough for a sign-in through the page without a real
# server. Prints its port, then serves until it is stopped.
import http.server
import json

LOGIN = {"access_token": "at-carol", "refresh_token": "rt-carol", "user_id": "@carol:stub.test", "device_id": "DC"}


class Handler(http.server.BaseHTTPRequestHandler):
    def cors(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS")

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.cors()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.end_headers()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/_matrix/client/v3/login":
            self.reply(200, LOGIN)
        else:
            self.reply(404, {"errcode": "M_UNRECOGNIZED", "error": "not here"})

    def do_GET(self):
        self.reply(404, {"errcode": "M_UNRECOGNIZED", "error": "not here"})

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("localhost", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
