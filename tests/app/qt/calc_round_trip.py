#!/usr/bin/python3
"""Opens an export of the program in LibreOffice Calc (headless, driven through UNO) the way the README tells a
user to, works out new names with a formula in the next column, and copies that column as a user would.

    calc_round_trip.py EXPORT_FILE RESULT_JSON PREFIX

RESULT_JSON receives {"cells": [text of column A, row by row],
                      "new_names_text": what copying column B gives as text (what pasting into the window gets),
                      "old_recipe_cells": column A as the former recipe (string delimiter ") reads the file}.
Runs under the system's own python, which has the UNO bridge (Debian package python3-uno)."""
import json
import os
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

# The README's settings in the text import dialog, as the filter's option string: separated by Tab only (9),
# the string delimiter field cleared (empty), character set Unicode (UTF-8) (76), from row 1, column 1 of type
# Text (1/2), default language; the dialog's other settings as it offers them (quoted field as text off,
# special numbers off, trim spaces off, evaluate formulas on: the Text column keeps "=1+1.txt" a text anyway).
README_OPTIONS = "9,,76,1,1/2,,false,false,false,false,false,-1,true"
# The former recipe: the same with the string delimiter left at its default, the double quote (34).
OLD_OPTIONS = "9,34,76,1,1/2,,false,false,false,false,false,-1,true"


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def column_a(sheet):
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    rows = cursor.RangeAddress.EndRow + 1
    return [sheet.getCellByPosition(0, r).getString() for r in range(rows)]


def load(desktop, path, options):
    return desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0, (
        prop("FilterName", "Text - txt - csv (StarCalc)"), prop("FilterOptions", options), prop("Hidden", True)))


def main():
    export, result, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory(prefix="qm-calc-") as scratch:
        pipe = f"qm_calc_{os.getpid()}"
        office = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
             f"-env:UserInstallation={uno.systemPathToFileUrl(scratch)}", f"--accept=pipe,name={pipe};urp;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            local = uno.getComponentContext()
            resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
            deadline = time.monotonic() + 90
            while True:
                try:
                    context = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
                    break
                except NoConnectException:
                    if office.poll() is not None or time.monotonic() > deadline:
                        sys.exit("LibreOffice did not start")
                    time.sleep(0.2)
            desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)

            document = load(desktop, export, README_OPTIONS)
            sheet = document.Sheets.getByIndex(0)
            cells = column_a(sheet)
            # The new names: a formula in column B, row by row as filling it down gives, then the column copied.
            for row in range(len(cells)):
                sheet.getCellByPosition(1, row).setFormula(f'="{prefix}"&A{row + 1}')
            controller = document.CurrentController
            controller.select(sheet.getCellRangeByPosition(1, 0, 1, len(cells) - 1))
            copied = controller.getTransferable()
            flavor = next(f for f in copied.getTransferDataFlavors() if f.MimeType.startswith("text/plain;charset=utf-16"))
            new_names_text = copied.getTransferData(flavor)
            document.close(True)

            old = load(desktop, export, OLD_OPTIONS)
            old_cells = column_a(old.Sheets.getByIndex(0))
            old.close(True)
            try:
                desktop.terminate()
            except Exception:  # the bridge goes away with the office
                pass
            office.wait(timeout=60)
        finally:
            if office.poll() is None:
                office.kill()
                office.wait()
    with open(result, "w", encoding="utf-8") as out:
        json.dump({"cells": cells, "new_names_text": new_names_text, "old_recipe_cells": old_cells}, out,
                  ensure_ascii=False)


main()
