# Reads the Linux window through AT-SPI, the accessibility tree a screen reader reads, with the program running
# on a virtual display: the window is a frame, 485 x 484 at the default font; its children come in reading order
# (each box after the labels that name it, everything else in the Tab order); labels are labels, each the label
# of its box; a box and a browse button say what they hold or choose. Then Tab is pressed through the window and
# the focus must visit the focusable children in the same order. A button or a box that has no description of
# its own is described by its tooltip. The window is read in the language given as the argument: zh (the
# default) or en.
import sys
import time

import pyatspi

PROGRAM = "quindrel-morvask"

# (role, name, description, the box a label names) of each child, in reading order.
EXPECTED_IN = {
    "zh": [
        ("push button", "读取名称", "把目录中的文件名读取到下面左边的列表。", None),
        ("label", "目录路径", "", "目录路径"),
        ("text", "目录路径", "要重命名的文件所在的目录，由旁边的“浏览”选择。", None),
        ("push button", "浏览：目录路径", "选择要读取文件名的目录", None),
        ("label", "读取的文件名", "", "读取的文件名"),
        ("text", "读取的文件名", "目录中的文件名，每行一个，可以复制到表格中处理。", None),
        ("label", "excel处理后的文件名（粘贴）", "", "excel处理后的文件名（粘贴）"),
        ("text", "excel处理后的文件名（粘贴）", "粘贴新文件名，每行一个，与左边的文件名逐行对应。", None),
        ("label", "文件后缀|留空为全部 如:txt或者jpg或者png", "", "文件后缀"),
        ("text", "文件后缀", "留空为全部文件；例如：txt", None),
        ("label", "选择存储重命名文件的目录，如果留空不选择，直接在当前文件夹重命名（不可逆）", "", "选择目录"),
        ("label", "选择目录", "", "选择目录"),
        ("text", "选择目录", "留空则直接在当前文件夹重命名（可用 Ctrl+Z 撤销）", None),
        ("push button", "浏览：存储目录", "选择存储重命名文件的目录", None),
        ("push button", "开始重命名（点击前三思）",
         "按下后立即执行。之后在任一按钮上按 Ctrl+Z，或右击窗口空白处，可撤销这一批。", None),
        ("push button", "点击导出文件名到excel处理", "把读取的文件名导出成一个表格可以打开的文件。", None),
    ],
    "en": [
        ("push button", "Read", "Reads the folder's file names into the list below on the left.", None),
        ("label", "Folder", "", "Folder"),
        ("text", "Folder", "The folder of the files to rename; the Browse button beside it chooses it.", None),
        ("push button", "Browse: folder", "Choose the folder to read the file names from", None),
        ("label", "Names read", "", "Names read"),
        ("text", "Names read", "The names of the folder's files, one a line, to work on in a spreadsheet.", None),
        ("label", "New names (paste here)", "", "New names (paste here)"),
        ("text", "New names (paste here)",
         "Paste the new names here, one a line, each the new name of the same line on the left.", None),
        ("label", "File suffix | empty for all e.g. txt or jpg or png", "", "File suffix"),
        ("text", "File suffix", "Empty for all files; for example: txt", None),
        ("label", "Copy renamed files here; if empty, rename in place (Ctrl+Z undoes)", "", "Target"),
        ("label", "Target", "", "Target"),
        ("text", "Target", "If left empty, the files are renamed in place (Ctrl+Z on a button undoes it)", None),
        ("push button", "Browse: target folder", "Choose the folder to store the renamed files in", None),
        ("push button", "Start renaming (think first)",
         "Runs at once. Afterwards, Ctrl+Z on any button, or a right click on the window, undoes the batch.", None),
        ("push button", "Export for spreadsheet", "Writes the list of names to a file that a spreadsheet opens.", None),
    ],
}
LANGUAGE = sys.argv[1] if len(sys.argv) > 1 else "zh"
EXPECTED = EXPECTED_IN[LANGUAGE]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def find_frame(timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == PROGRAM and app.childCount > 0:
                return app, app[0]
        time.sleep(0.2)
    return None, None


def focused(frame):
    for child in frame:
        if child.getState().contains(pyatspi.STATE_FOCUSED):
            return child.name
    return None


def main():
    app, frame = find_frame(120)  # a hang, not a busy machine
    if frame is None:
        print("FAIL: %s does not appear on the accessibility bus" % PROGRAM)
        return 1
    check(frame.getRoleName() == "frame", "the window is a %s, not a frame" % frame.getRoleName())
    check(frame.name == "Quindrel Morvask", "the window is named %r" % frame.name)
    extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check((extents.width, extents.height) == (485, 484),
          "at the default font the window is %d x %d" % (extents.width, extents.height))
    children = list(frame)
    seen = [(c.getRoleName(), c.name) for c in children]
    check(len(children) == len(EXPECTED), "the window has %d children: %r" % (len(children), seen))
    for child, (role, name, description, names_box) in zip(children, EXPECTED):
        where = "%s %r" % (role, name)
        check((child.getRoleName(), child.name) == (role, name),
              "expected %s, found %s %r" % (where, child.getRoleName(), child.name))
        check(child.description == description, "%s describes itself as %r" % (where, child.description))
        relations = {}
        for relation in child.getRelationSet():
            relations.setdefault(relation.getRelationType(), []).extend(
                relation.getTarget(i) for i in range(relation.getNTargets()))
        if names_box is not None:
            targets = relations.get(pyatspi.RELATION_LABEL_FOR, [])
            check([(t.getRoleName(), t.name) for t in targets] == [("text", names_box)],
                  "%s is the label for %r" % (where, [(t.getRoleName(), t.name) for t in targets]))
        if role == "text":
            labels = [t.name for t in relations.get(pyatspi.RELATION_LABELLED_BY, [])]
            expected_labels = [n for (r, n, d, box) in EXPECTED if box == name]
            check(sorted(labels) == sorted(expected_labels), "%s is labelled by %r" % (where, labels))

    # The focus order that Tab gives, from the first control: the focusable children in reading order.
    focusable = [c.name for c in children
                 if c.getState().contains(pyatspi.STATE_FOCUSABLE) and c.getState().contains(pyatspi.STATE_ENABLED)]
    visited = [focused(frame)]
    for _ in range(len(focusable) - 1):
        pyatspi.Registry.generateKeyboardEvent(0xFF09, None, pyatspi.KEY_SYM)  # Tab
        deadline = time.monotonic() + 5
        while focused(frame) == visited[-1] and time.monotonic() < deadline:
            time.sleep(0.05)
        visited.append(focused(frame))
    check(visited == focusable, "Tab visits %r, the reading order is %r" % (visited, focusable))

    print("AT-SPI (%s): %d children read, %d Tab stops visited, %d failures" % (LANGUAGE, len(children), len(visited), len(failures)))
    return 1 if failures else 0


sys.exit(main())
