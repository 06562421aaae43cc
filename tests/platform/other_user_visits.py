#!/usr/bin/python3
# Plays another local user against the sign-in listener on 127.0.0.1:PORT:
# sends each request target given, then a flood of returns at once, then
# tries to bind the port itself. Prints what came back as JSON.
import errno
import json
import socket
import sys

port = int(sys.argv[1])


def request(target):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (target, port)).encode())
    return s


def reply(s):
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    except socket.timeout:
        data += b"<no end>"
    s.close()
    return data.decode("latin-1")


out = {"replies": {}}
for target in sys.argv[2:]:
    out["replies"][target] = reply(request(target))
flood = [request("/?code=FLOOD-%d" % i) for i in range(40)]
out["flood"] = sorted(set(reply(s) for s in flood))
taker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
try:
    taker.bind(("127.0.0.1", port))
    taker.listen(1)
    out["bind"] = "bound"
except OSError as e:
    out["bind"] = errno.errorcode.get(e.errno, str(e.errno))
print(json.dumps(out))
