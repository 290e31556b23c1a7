# Batches of the real Linux program under a window manager, driven as a screen reader user and the window manager
# drive them: the boxes are filled and the buttons pressed through AT-SPI, the window is closed as a window manager
# closes it (wmctrl asks openbox, which sends WM_DELETE_WINDOW). Each batch copies names from a FUSE folder
# (held_folder) into a folder on the disk; the folder holds the batch at one file, a 250-byte name, until the
# checks of that moment are done, so that no check depends on how fast the batch runs.
#   busy:  while the batch runs, 读取名称 and the run button pressed through AT-SPI do nothing (the list box
#          keeps its text, one batch copies, one end message); the progress window, showing the long name, lies
#          on the screen, its Cancel button too, no wider than the main window, the name shortened in its middle.
#   close: the window manager's close during the batch cancels it: the progress window says so, the end message
#          says cancelled, its OK ends the program with status 0; the copies made are whole, no other is left.
# usage: batch_desktop_check.py PROGRAM HELD_FOLDER WORK_FOLDER
import os
import select
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM, HELD_FOLDER, WORK = sys.argv[1:4]
TITLE = "Quindrel Morvask"
SCREEN = (1024, 768)
TEMPORARY_PREFIX = ".quindrel-morvask-"


def long_name(start, end):
    """A name of exactly 250 bytes: Chinese in the middle, `start` and `end` around it."""
    middle = "很长的文件名"
    name = start
    while len((name + middle + end).encode()) <= 250:
        name += middle
    name += "x" * (250 - len((name + end).encode()))
    return name + end


HELD = long_name("开头-", "-结尾.txt")
BEFORE = ["a%02d.txt" % i for i in range(1, 6)]  # copied before the batch reaches the held file
AFTER = ["b%02d.txt" % i for i in range(1, 4)]
OLD = BEFORE + [HELD] + AFTER
NEW = (["新%02d.txt" % i for i in range(1, 6)] + [long_name("新开头-", "-新结尾.txt")] +
       ["新%02d.txt" % i for i in range(7, 10)])
assert len(HELD.encode()) == 250 and len(NEW[5].encode()) == 250
LEFT_OUT = "不在列表中.dat"  # in the folder, not in the batch: a second reading of the folder would list it

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


class Timeout(Exception):
    pass


def wait_for(what, condition, timeout=120):  # a hang, not a busy machine
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout("waited %d s for %s" % (timeout, what))
        time.sleep(0.05)


class HeldFolder:
    """The FUSE folder of the batch's names, mounted while the object lives; holds the opening of HELD."""

    def __init__(self, mount_point):
        self.mount_point = mount_point
        os.mkdir(mount_point)
        self.process = subprocess.Popen([HELD_FOLDER, mount_point, HELD] + BEFORE + AFTER + [LEFT_OUT],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.released = False
        try:
            wait_for("the FUSE folder to be mounted",
                     lambda: self.process.poll() is not None or os.path.ismount(mount_point), 10)
        except Timeout:
            pass
        if not os.path.ismount(mount_point):
            self.close()
            print("the batches on a desktop cannot be checked here: the FUSE folder could not be mounted: %s"
                  % self.process.stderr.read().decode(errors="replace").strip())
            sys.exit(77)

    def wait_held(self):
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        if not ready or self.process.stdout.readline().strip() != b"held":
            raise Timeout("the batch did not reach the held file")

    def release(self):
        if not self.released:
            self.released = True
            self.process.stdin.write(b"go\n")
            self.process.stdin.flush()

    def close(self):
        if self.process.poll() is None:
            self.release()
            subprocess.run(["fusermount3", "-u", "-z", self.mount_point], stderr=subprocess.DEVNULL)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.terminate()
                self.process.wait()


class Program:
    """The program started on the folder, found on the accessibility bus by its process."""

    def __init__(self, folder, log):
        self.log = open(log, "wb")
        self.process = subprocess.Popen([PROGRAM, folder], cwd=WORK, stdout=self.log, stderr=subprocess.STDOUT)
        self.app = wait_for("the program on the accessibility bus", self._find_app)
        self.frame = wait_for("the main window", lambda: self.window(lambda w: w.name == TITLE))

    def _find_app(self):
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.process.pid and app.childCount > 0:
                    return app
            except Exception:
                pass
        return None

    def windows(self):
        return [w for w in self.app if w is not None]

    def window(self, matches):
        for w in self.windows():
            try:
                if matches(w):
                    return w
            except GLib.GError:  # it closed while being looked at
                pass
        return None

    def control(self, role, name, within=None):
        for child in (within or self.frame):
            if child.getRoleName() == role and child.name == name:
                return child
        raise LookupError("no %s %r" % (role, name))

    def set_text(self, name, text):
        box = self.control("text", name)
        box.queryEditableText().setTextContents(text)
        check(text_of(box) == text, "the box %r holds %r after it was filled" % (name, text_of(box)[:80]))

    def press(self, button):
        """Presses the button through AT-SPI and returns once its click has been handled (the button is up)."""
        action = button.queryAction()
        action.doAction([action.getName(i) for i in range(action.nActions)].index("Press"))
        # Qt clicks the button a moment later; the button is down until then.
        wait_for("the click of %r" % button.name, lambda: not button.getState().contains(pyatspi.STATE_PRESSED))

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def texts_within(accessible):
    """The names and texts of everything in a window, depth first."""
    found = []
    for child in accessible:
        if child is None:
            continue
        found.append(child.name)
        try:
            found.append(text_of(child))
        except NotImplementedError:
            pass
        found.extend(texts_within(child))
    return found


def window_frame_on_screen(title):
    """The outer rectangle of the window so titled, its window manager's frame included, as X has it; None until
    the window manager lists the window and shows it in its frame."""
    listing = subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout.splitlines()
    ids = [line.split()[0] for line in listing if line.split(None, 3)[3:] == [title]]
    if len(ids) != 1:
        return None
    geometry = subprocess.run(["xwininfo", "-id", ids[0]], capture_output=True, text=True).stdout
    value = dict(line.strip().split(":", 1) for line in geometry.splitlines() if ":" in line)
    if value.get("Map State", "").strip() != "IsViewable":
        return None
    x, y = int(value["Absolute upper-left X"]), int(value["Absolute upper-left Y"])
    width, height = int(value["Width"]), int(value["Height"])
    extents = subprocess.run(["xprop", "-id", ids[0], "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    if "=" not in extents:
        return None
    left, right, top, bottom = [int(n) for n in extents.split("=")[1].split(",")]
    return x - left, y - top, width + left + right, height + top + bottom


def on_screen(rectangle):
    x, y, width, height = rectangle
    return x >= 0 and y >= 0 and x + width <= SCREEN[0] and y + height <= SCREEN[1]


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def check_shortened(line, name, what):
    """The line shows the name shortened in its middle: its start and its end, with "…" between."""
    start, end = name[:3], name[-8:]
    check("…" in line and len(line) < len(name) and line.startswith(start) and line.endswith(end),
          "the progress window shows the %s as %r" % (what, line))


def fill_batch(program, target):
    program.set_text("读取的文件名", "\n".join(OLD))
    program.set_text("excel处理后的文件名（粘贴）", "\n".join(NEW))
    program.set_text("选择目录", target)  # the box is disabled for typing; a screen reader can still fill it


def end_message(program):
    """The message box that ends a batch, once it shows, and its text."""
    message = wait_for("the end message", lambda: program.window(lambda w: w.getRoleName() == "alert"))
    texts = [t for t in texts_within(message) if t.startswith(("处理结束", "已取消"))]
    return message, texts[0] if texts else ""


def copies_in(target):
    """The target folder's files and what each holds."""
    return {name: open(os.path.join(target, name), encoding="utf-8").read() for name in os.listdir(target)}


def busy_case(work):
    target = os.path.join(work, "target")
    os.mkdir(target)
    folder = HeldFolder(os.path.join(work, "source"))
    program = Program(folder.mount_point, os.path.join(work, "program.log"))
    try:
        main_width = extents(program.frame)[2]
        fill_batch(program, target)
        listed = text_of(program.control("text", "读取的文件名"))
        program.press(program.control("push button", "开始重命名（点击前三思）"))
        folder.wait_held()
        progress = wait_for("the progress window", lambda: program.window(lambda w: w.name == "正在处理"))

        # The progress window at the held file, its 250-byte name and the new one.
        label = [c for c in progress if c.getRoleName() == "label"][0]
        lines = label.name.split("\n")
        check(len(lines) == 3 and lines[0] == "已完成 5 / 9", "the progress window says %r" % label.name)
        if len(lines) == 3:
            check_shortened(lines[1], HELD, "old name")
            check(lines[2].startswith("→ "), "the new name's line is %r" % lines[2])
            check_shortened(lines[2][2:], NEW[5], "new name")
        cancel = program.control("push button", "取消", progress)
        outer = wait_for("the window manager to show the progress window",
                         lambda: window_frame_on_screen("正在处理"), 10)
        check(on_screen(outer), "with its frame the progress window lies at %r" % (outer,))
        check(on_screen(extents(progress)), "the progress window lies at %r, off the screen" % (extents(progress),))
        check(on_screen(extents(cancel)), "the Cancel button lies at %r, off the screen" % (extents(cancel),))
        check(extents(progress)[2] <= main_width * 1.1,
              "the progress window is %d wide, the main window %d" % (extents(progress)[2], main_width))

        # Pressed while the batch runs, neither button acts: the list stays, no second batch or message shows.
        for name in ("读取名称", "开始重命名（点击前三思）"):
            program.press(program.control("push button", name))
        check(text_of(program.control("text", "读取的文件名")) == listed,
              "读取名称 during the batch changed the list box")
        shown = sorted((w.getRoleName(), w.name) for w in program.windows())
        check(shown == [("dialog", "正在处理"), ("frame", TITLE)], "during the batch the windows are %r" % shown)

        folder.release()
        message, text = end_message(program)
        check(text == "处理结束", "the batch ended with %r" % text)
        program.press(program.control("push button", "确定", [c for c in message if c.getRoleName() == "panel"][0]))
        wait_for("the end message to close", lambda: len(program.windows()) == 1)
        check(text_of(program.control("text", "读取的文件名")) == listed, "the list box changed after the batch")
        check(copies_in(target) == {new: old + "\n" for old, new in zip(OLD, NEW)},
              "the target folder holds %r" % sorted(copies_in(target)))

        # Idle again, the window closes as the window manager asks, and the program ends.
        subprocess.run(["wmctrl", "-F", "-c", TITLE], check=True)
        program.process.wait(10)
        check(program.process.returncode == 0, "the program ended with status %r" % program.process.returncode)
    finally:
        program.end()
        folder.close()


def close_case(work):
    target = os.path.join(work, "target")
    os.mkdir(target)
    folder = HeldFolder(os.path.join(work, "source"))
    program = Program(folder.mount_point, os.path.join(work, "program.log"))
    try:
        fill_batch(program, target)
        program.press(program.control("push button", "开始重命名（点击前三思）"))
        folder.wait_held()
        progress = wait_for("the progress window", lambda: program.window(lambda w: w.name == "正在处理"))

        # The window manager closes the window (WM_DELETE_WINDOW): the batch is asked to stop, the window waits.
        subprocess.run(["wmctrl", "-F", "-c", TITLE], check=True)
        try:
            wait_for("the progress window to say it cancels",
                     lambda: any(c.name == "正在取消…" for c in progress if c.getRoleName() == "push button"), 10)
        except Timeout as timeout:
            check(False, str(timeout))
        check(program.process.poll() is None and program.window(lambda w: w.name == TITLE) is not None,
              "the main window went before the batch stopped")

        folder.release()
        message, text = end_message(program)
        check(text.startswith("已取消：完成 5 个，失败 0 个，未处理 4 个"), "the cancelled batch ended with %r" % text)
        program.press(program.control("push button", "确定", [c for c in message if c.getRoleName() == "panel"][0]))
        try:
            program.process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        check(program.process.returncode == 0,
              "after the end message the program ended with status %r" % program.process.returncode)
        copies = copies_in(target)
        check(not any(name.startswith(TEMPORARY_PREFIX) for name in copies), "a temporary file was left behind")
        check(copies == {new: old + "\n" for old, new in zip(OLD[:5], NEW[:5])},
              "after the cancel the target folder holds %r" % sorted(copies))
    finally:
        program.end()
        folder.close()


def main():
    for name, case in (("busy", busy_case), ("close", close_case)):
        work = os.path.join(WORK, name)
        os.mkdir(work)
        before = len(failures)
        try:
            case(work)
        except (Timeout, LookupError, GLib.GError) as error:
            check(False, "%s: %s" % (name, error))
        if len(failures) > before:
            print("-- program output (%s)" % name)
            sys.stdout.write(open(os.path.join(work, "program.log"), errors="replace").read())
        print("%s: %s" % (name, "failed" if len(failures) > before else "passed"))
    return 1 if failures else 0


sys.exit(main())
