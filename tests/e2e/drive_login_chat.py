"""Drives the real client through AT-SPI as a user would: accepts the notice,
picks a class, logs in, starts a chat and sends a line. Prints what it saw
and exits non-zero when something is missing. Run by scripts/e2e-smoke."""
import pyatspi, time, sys
def nodes(n):
    yield n
    try:
        for i in range(n.childCount): yield from nodes(n.getChildAtIndex(i))
    except Exception: return
def find(root, role, name, timeout=10):
    end=time.time()+timeout
    while time.time()<end:
        for n in nodes(root):
            try:
                if n.getRoleName()==role and (name is None or n.name==name) and n.getState().contains(pyatspi.STATE_SHOWING): return n
            except Exception: pass
        time.sleep(0.2)
    return None
def app():
    for _ in range(50):
        d=pyatspi.Registry.getDesktop(0)
        for i in range(d.childCount):
            a=d.getChildAtIndex(i)
            if a and a.name=='vestrel': return a
        time.sleep(0.2)
a=app()
if a is None:
    sys.exit("the client did not appear on the accessibility bus")
find(a,'push button','Yes').queryAction().doAction(0)
lst=find(a,'list','Available Classes')
time.sleep(1)
items=[lst.getChildAtIndex(i).name for i in range(lst.childCount)]
print("classes:", items)
# select Physics
idx=items.index('Physics[Intro course]')
it=lst.getChildAtIndex(idx)
# List items take a mouse click: Qt's list offers no selection interface.
ext=it.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
pyatspi.Registry.generateMouseEvent(ext.x+ext.width//2, ext.y+ext.height//2, 'b1c')
time.sleep(0.5)
find(a,'text','Name:').queryEditableText().setTextContents('pat')
find(a,'password text','Password:').queryEditableText().setTextContents('secret')
find(a,'push button','Login').queryAction().doAction(0)
time.sleep(2)
fr=find(a,'frame',None)
print("title:", fr.name)
st=find(a,'status bar','Status')
print("status:", st.queryText().getText(0,-1), "read-only:", not st.getState().contains(pyatspi.STATE_EDITABLE))
ind=find(a,'list','Individuals'); print("individuals:", [ind.getChildAtIndex(i).name for i in range(ind.childCount)])
grp=find(a,'list','Groups'); print("groups:", [grp.getChildAtIndex(i).name for i in range(grp.childCount)])
print("showing page:", [n.name for n in nodes(a) if n.getRoleName()=='filler' and n.name and n.getState().contains(pyatspi.STATE_SHOWING)])

kim=ind.getChildAtIndex(1)
ext=kim.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
pyatspi.Registry.generateMouseEvent(ext.x+10, ext.y+ext.height//2, 'b1c')
time.sleep(0.3)
find(a,'push button','Connect').queryAction().doAction(0)
w=find(a,'dialog','Waiting ...',3)
print("waiting:", w and [n.name for n in nodes(w) if n.getRoleName()=='label'])
time.sleep(2)
tabs=[n for n in nodes(a) if n.getRoleName()=='page tab']
print("tabs:", [t.name for t in tabs])
inp=find(a,'text','Chat input')
print("input enabled:", inp.getState().contains(pyatspi.STATE_ENABLED))
inp.queryComponent().grabFocus()
time.sleep(0.3)
for ch in "hello":
    pyatspi.Registry.generateKeyboardEvent(0, ch, pyatspi.KEY_STRING)
    time.sleep(0.05)
pyatspi.Registry.generateKeyboardEvent(36, None, pyatspi.KEY_PRESSRELEASE)
time.sleep(1.5)
tr=find(a,'text','Transcript')
text=tr.queryText().getText(0,-1)
print("transcript:", repr(text))
sys.exit(0 if text == "pat: hello\nkim: hi pat\n" else 1)
print("input now:", repr(inp.queryText().getText(0,-1)))
