"""A scripted class server for the end-to-end smoke run: serves a class list,
accepts the login, sends the snapshot and a directory, accepts a chat request
and answers one chat line. Usage: fake_class_server.py PORT LOGFILE"""
import socket, threading, sys, time
PORT=int(sys.argv[1])
def frame(op, text): return bytes([op]) + text.encode('cp1252') + b'\0'
def read_frame(c):
    buf=b''
    while True:
        b=c.recv(1)
        if not b: return None
        if b==b'\0': return buf
        buf+=b
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('127.0.0.1',PORT)); s.listen(5)
log=open(sys.argv[2],'w')
c,_=s.accept(); f=read_frame(c); log.write('conn1 %r\n'%f); log.flush()
c.sendall(frame(1,"2\n")+frame(2,"Physics\nIntro course\n127.0.0.1\n%d\n0\n"%PORT)+frame(2,"Art\nDrawing\n127.0.0.1\n%d\n0\n"%PORT)+frame(3,""))
c2,_=s.accept(); f=read_frame(c2); log.write('conn2 %r\n'%f); log.flush()
c2.sendall(frame(81,"1\n")+frame(82,"Syllabus\n  http://example.org/s\n")+frame(83,"")+frame(70,"2\n")+frame(71,"x\nkim\n")+frame(71,"x\npat\n")+frame(72,""))
c2.sendall(frame(20,"")+frame(25,"kim\na\nb\nLab\nsubj\nOnline\n0\nz\n")+frame(25,"Group 12\na\nb\nloc\nOptics\nst\n0\nz\n"))
while True:
    f=read_frame(c2)
    if f is None: break
    log.write('conn2 %r\n'%f); log.flush()
    if f[:1]==bytes([60]):
        time.sleep(1.0)
        c2.sendall(frame(61,"pat\nkim\n"))
    if f[:1]==bytes([101]):
        c2.sendall(frame(101,"kim\nhi pat\n"))
