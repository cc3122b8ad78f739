#!/usr/bin/python3
"""Drives LibreOffice Writer over UNO for the end-to-end tests.

  writer_driver.py PORT make PARAGRAPHS FIRST LAST [mark|backward]
      A new document of PARAGRAPHS (JSON: [[text, list style or ""], ...]), the
      paragraphs FIRST to LAST marked from the start of FIRST to the end of LAST
      (with "mark": to the start of the paragraph after, its mark included; with
      "backward": the same, marked from there up as Shift+Up does), and the
      document's window given the keyboard focus. With "protected" the marked
      paragraphs stand in a write-protected section. Prints "ready".
  writer_driver.py PORT open PARAGRAPHS PARAGRAPH OFFSET
      A new document of PARAGRAPHS, the cursor before character OFFSET of
      PARAGRAPH, nothing marked, and the document's window given the keyboard
      focus, so that the caller marks text with keystrokes. Prints "ready".
  writer_driver.py PORT selection
      The marked text of the current document as JSON (Writer's own string of
      the selection: paragraph breaks as LF, no labels).
  writer_driver.py PORT paragraphs
      The current document's paragraphs as JSON: [[text, label], ...], the label
      being the number ("1.") or bullet ("•") that Writer shows, or "".

Each command has LIMIT seconds: when Writer has not answered by then (its interface
waits for something that does not come), the driver says so and where it waits, and
ends with status 3.
"""
import faulthandler
import json
import os
import sys
import threading
import time
import traceback

import uno  # noqa: F401  (sets up the bridge's import hooks)


def connect(port):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    url = f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext"
    deadline = time.monotonic() + 60
    while True:
        try:
            return resolver.resolve(url)
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def desktop_of(ctx):
    return ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)


def paragraphs_of(doc):
    items = doc.Text.createEnumeration()
    while items.hasMoreElements():
        yield items.nextElement()


def label(paragraph):
    if not paragraph.NumberingStyleName or paragraph.NumberingRules is None:
        return ""
    if paragraph.NumberingIsNumber is False:
        return ""
    level = {p.Name: p.Value for p in paragraph.NumberingRules.getByIndex(paragraph.NumberingLevel)}
    if level.get("NumberingType") == 6:  # CHAR_SPECIAL: a bullet
        return level.get("BulletChar", "")
    return paragraph.ListLabelString


def new_document(ctx, layout):
    doc = desktop_of(ctx).loadComponentFromURL("private:factory/swriter", "_blank", 0, ())
    text = doc.Text
    cursor = text.createTextCursor()
    for i, (words, _) in enumerate(layout):
        if i:
            text.insertControlCharacter(cursor, 0, False)  # PARAGRAPH_BREAK
        text.insertString(cursor, words, False)
    paragraphs = list(paragraphs_of(doc))
    for paragraph, (_, style) in zip(paragraphs, layout):
        if style:
            paragraph.NumberingStyleName = style
    return doc, paragraphs


def focus(doc):
    window = doc.CurrentController.Frame.ContainerWindow
    window.setVisible(True)
    window.toFront()
    window.setFocus()
    doc.CurrentController.Frame.ComponentWindow.setFocus()
    print("ready", flush=True)


def protect(doc, first, last):
    """Puts paragraphs FIRST to LAST into a text section that cannot be changed."""
    paragraphs = list(paragraphs_of(doc))
    around = doc.Text.createTextCursorByRange(paragraphs[first].Start)
    around.gotoRange(paragraphs[last].End, True)
    section = doc.createInstance("com.sun.star.text.TextSection")
    doc.Text.insertTextContent(around, section, True)
    section.IsProtected = True


def make(ctx, layout, first, last, how, protected=False):
    doc, paragraphs = new_document(ctx, layout)
    if protected:
        protect(doc, first, last)
        paragraphs = list(paragraphs_of(doc))
    view = doc.CurrentController.ViewCursor
    if how == "backward":
        view.gotoRange(paragraphs[last + 1].Start, False)
        view.goUp(last + 1 - first, True)  # one line each
        view.gotoStartOfLine(True)
    else:
        view.gotoRange(paragraphs[first].Start, False)
        view.gotoRange(paragraphs[last + 1].Start if how == "mark" else paragraphs[last].End, True)
    focus(doc)


def open_at(ctx, layout, paragraph, offset):
    doc, paragraphs = new_document(ctx, layout)
    view = doc.CurrentController.ViewCursor
    view.gotoRange(paragraphs[paragraph].Start, False)
    view.goRight(offset, False)
    focus(doc)


def current(ctx):
    return desktop_of(ctx).CurrentComponent


def main(argv):
    ctx = connect(argv[1])
    command = argv[2]
    if command == "make":
        options = argv[6:]
        how = next((o for o in options if o in ("mark", "backward")), "")
        make(ctx, json.loads(argv[3]), int(argv[4]), int(argv[5]), how, "protected" in options)
    elif command == "open":
        open_at(ctx, json.loads(argv[3]), int(argv[4]), int(argv[5]))
    elif command == "selection":
        print(json.dumps(current(ctx).CurrentController.ViewCursor.String, ensure_ascii=False), flush=True)
    elif command == "paragraphs":
        doc = current(ctx)
        print(json.dumps([[p.String, label(p)] for p in paragraphs_of(doc)], ensure_ascii=False), flush=True)
    else:
        raise SystemExit(f"unknown command {command}")


LIMIT = 120


def give_up(command):
    print(f"writer_driver: Writer did not answer '{command}' within {LIMIT} s; the driver waits here:",
          file=sys.stderr)
    sys.stderr.flush()
    faulthandler.dump_traceback(sys.stderr, all_threads=True)
    sys.stderr.flush()
    os._exit(3)


def run(argv):
    """Runs one command and ends the process at once, its answer printed: Python's own
    shutdown sometimes crashes (SIGSEGV) while the UNO bridge's threads still run."""
    watchdog = threading.Timer(LIMIT, give_up, [argv[2] if len(argv) > 2 else ""])
    watchdog.daemon = True
    watchdog.start()
    try:
        main(argv)
        code = 0
    except SystemExit as stop:
        print(stop, file=sys.stderr)
        code = 2
    except Exception:
        traceback.print_exc()
        code = 1
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)


if __name__ == "__main__":
    run(sys.argv)
