#!/usr/bin/python3
#
# Cloud-side peer of the broker tests, on the broker's plain loopback listener
#
#   peer.py PORT publish TOPIC HEX [COUNT]
#                                        publish the bytes written as HEX
#                                        COUNT times (QoS 1, default once) in
#                                        one go and exit
#   peer.py PORT subscribe FILTER FILE   append "topic payload" lines to FILE
#                                        until killed; "ready" once subscribed
#   peer.py PORT take-over CLIENT_ID     connect as CLIENT_ID, which ends the
#                                        connection of the client of that ID,
#                                        and leave
#
import sys
import threading
import paho.mqtt.client as mqtt

port, mode = int(sys.argv[1]), sys.argv[2]

if mode == "take-over":
    client = mqtt.Client(sys.argv[3])
    connected = threading.Event()
    client.on_connect = lambda *_: connected.set()
    client.connect("127.0.0.1", port)
    client.loop_start()
    if not connected.wait(10):
        sys.exit("take-over: no CONNACK")
    client.disconnect()
    client.loop_stop()
    sys.exit(0)

topic, arg = sys.argv[3], sys.argv[4]
client = mqtt.Client("peer-" + mode)
client.connect("127.0.0.1", port)

if mode == "publish":
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    infos = [client.publish(topic, bytes.fromhex(arg), qos=1) for i in range(count)]
    client.loop_start()
    for info in infos:
        info.wait_for_publish()
    client.loop_stop()
    client.disconnect()
    sys.exit(0)

out = open(arg, "a", buffering=1)
client.on_subscribe = lambda c, u, mid, qos: out.write("ready\n")
client.on_message = lambda c, u, m: out.write(m.topic + " " + m.payload.decode() + "\n")
client.subscribe(topic, qos=1)
client.loop_forever()
