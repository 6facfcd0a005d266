#!/usr/bin/env python3
"""Serves, at /metrics, the series a fleet's tavd daemons would serve, made from their
`tavctl neighbours --json` outputs (DIR/NAME.json): for each appliance tav_device_info and
one tav_neighbour_info per neighbour, labelled job="tavd" and instance="NAME:9464" as their
own scrapes would be (scrape it with honor_labels), so that one scrape brings a whole
fabric into a real Prometheus.

  json_exporter.py DIR --port-file FILE
"""

import argparse
import http.server
import json
import os


def label_text(labels):
    def escaped(v):
        return str(v).replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")

    return "{" + ",".join(f'{k}="{escaped(v)}"' for k, v in labels.items()) + "}"


def exposition(folder):
    devices, neighbours = [], []
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".json"):
            continue
        name = file[:-5]
        base = {"job": "tavd", "instance": f"{name}:9464"}
        devices.append(f"tav_device_info{label_text(dict(base, device_id=name, platform='Lab fabric'))} 1")
        with open(os.path.join(folder, file), encoding="utf-8") as f:
            for n in json.load(f):
                labels = dict(base, local_device_id=name, interface=n["interface"], local_port=n["interface"],
                              device_id=n["device_id"], port=n["port"],
                              address=(n.get("addresses") or [{"address": ""}])[0]["address"],
                              platform=n.get("platform", ""), capabilities=",".join(n.get("capabilities", [])),
                              native_vlan=n.get("native_vlan") or "", duplex=n.get("duplex") or "")
                neighbours.append(f"tav_neighbour_info{label_text(labels)} 1")
    return ("# TYPE tav_device_info gauge\n" + "\n".join(devices) + "\n# TYPE tav_neighbour_info gauge\n"
            + "\n".join(neighbours) + "\n").encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    body = exposition(args.dir)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; version=0.0.4")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
