import os, termios, tty, sys, select, time
fd = os.open("/tmp/rodeostat", os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
for cmd in sys.argv[1:]:
    os.write(fd, (cmd + "\n").encode())
    end = time.time() + 1; buf = b""
    while time.time() < end and b"\n" not in buf:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r: buf += os.read(fd, 4096)
    print(buf.decode().strip())
