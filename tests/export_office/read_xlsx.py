"""Reads a workbook back with openpyxl and prints what the tests check, as JSON.

Usage: read_xlsx.py FILE. One entry per sheet: its name, cell values, column
widths, auto-filter, frozen panes, and the style of every header cell and of
every data cell (font, fill, alignment, borders), number formats and print set-up
(orientation, fit to width and height, fit-to-page flag, repeated rows).
"""
import json
import sys

import openpyxl


def color(c):
    return c.rgb if c is not None and c.type == "rgb" else None


def style(cell):
    f, fill, al, b = cell.font, cell.fill, cell.alignment, cell.border
    return {
        "font": [f.name, float(f.sz) if f.sz else None, bool(f.b), bool(f.i), color(f.color)],
        "fill": color(fill.fgColor) if fill.fill_type == "solid" else None,
        "align": [al.horizontal, al.vertical, bool(al.wrap_text)],
        "border": [b.bottom.style, color(b.bottom.color), b.right.style, color(b.right.color)],
    }


def main(path):
    wb = openpyxl.load_workbook(path)
    out = []
    for ws in wb.worksheets:
        rows = [["" if v is None else v for v in r] for r in ws.iter_rows(values_only=True)]
        widths = {}
        for letter, dim in ws.column_dimensions.items():
            if dim.width:
                for i in range(dim.min, dim.max + 1):
                    widths[openpyxl.utils.get_column_letter(i)] = dim.width
        out.append({
            "name": ws.title,
            "rows": rows,
            "widths": widths,
            "filter": ws.auto_filter.ref,
            "panes": ws.freeze_panes,
            "styles": [[style(c) for c in r] for r in ws.iter_rows()],
            "formats": [[c.number_format for c in r] for r in ws.iter_rows()],
            "print": [ws.page_setup.orientation, ws.page_setup.fitToWidth, ws.page_setup.fitToHeight,
                      ws.sheet_properties.pageSetUpPr.fitToPage if ws.sheet_properties.pageSetUpPr else None,
                      ws.print_title_rows],
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
