"""Reads a deck's XML back with zipfile and prints what the tests check, as JSON.

Usage: read_pptx.py FILE. Gives the slide size, and per slide (in
presentation order) its shapes: kind, preset, position and size in EMU,
fill, outline, text and the first run's font; and per chart its kind,
series name, categories, values, colours, gap width, legend, and the
embedded workbook's cells (read with openpyxl).
"""
import io
import json
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

NS = {
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "p": "http://schemas.openxmlformats.org/presentationml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
}
R_ID = "{%s}id" % NS["r"]
R_EMBED = "{%s}embed" % NS["r"]


def rels(z, part):
    folder, name = posixpath.split(part)
    path = posixpath.join(folder, "_rels", name + ".rels")
    out = {}
    if path in z.namelist():
        for r in ET.fromstring(z.read(path)).findall("rel:Relationship", NS):
            out[r.get("Id")] = (r.get("Type").rsplit("/", 1)[-1],
                                posixpath.normpath(posixpath.join(folder, r.get("Target"))))
    return out


def fill(el):
    if el is None:
        return None
    s = el.find("a:solidFill/a:srgbClr", NS)
    return s.get("val") if s is not None else None


def chart(z, part):
    root = ET.fromstring(z.read(part))
    bar = root.find(".//c:barChart", NS)
    ser = bar.find("c:ser", NS)
    book_part = [t for k, t in rels(z, part).values() if k == "package"]
    cells = []
    if book_part:
        ws = openpyxl.load_workbook(io.BytesIO(z.read(book_part[0]))).active
        cells = [list(r) for r in ws.iter_rows(values_only=True)]
    grid = root.find(".//c:valAx/c:majorGridlines/c:spPr/a:ln", NS)
    return {
        "bar_dir": bar.find("c:barDir", NS).get("val"),
        "grouping": bar.find("c:grouping", NS).get("val"),
        "series": [v.text for v in ser.findall("c:tx//c:v", NS)],
        "categories": [v.text for v in ser.findall("c:cat//c:pt/c:v", NS)],
        "values": [float(v.text) for v in ser.findall("c:val//c:pt/c:v", NS)],
        "fill": fill(ser.find("c:spPr", NS)),
        "gap_width": bar.find("c:gapWidth", NS).get("val"),
        "legend": root.find(".//c:legend", NS) is not None,
        "gridlines": fill(grid),
        "cat_gridlines": root.find(".//c:catAx/c:majorGridlines", NS) is not None,
        "workbook": cells,
    }


def shape(z, el, slide_rels):
    tag = el.tag.split("}")[1]
    xfrm = el.find("p:spPr/a:xfrm", NS) if tag != "graphicFrame" else el.find("p:xfrm", NS)
    off, ext = xfrm.find("a:off", NS), xfrm.find("a:ext", NS)
    out = {"kind": tag, "box": [int(off.get("x")), int(off.get("y")), int(ext.get("cx")), int(ext.get("cy"))]}
    if tag == "sp":
        sp_pr = el.find("p:spPr", NS)
        out["prst"] = sp_pr.find("a:prstGeom", NS).get("prst")
        out["text_box"] = el.find("p:nvSpPr/p:cNvSpPr", NS).get("txBox") == "1"
        out["fill"] = fill(sp_pr)
        ln = sp_pr.find("a:ln", NS)
        out["line"] = None if ln is None or ln.find("a:noFill", NS) is not None else [fill(ln), ln.get("w")]
        body = el.find("p:txBody", NS)
        if body is not None:
            paras = body.findall("a:p", NS)
            out["paragraphs"] = len(paras)
            out["wrap"] = body.find("a:bodyPr", NS).get("wrap")
            out["text"] = "".join(t.text or "" for t in paras[0].findall("a:r/a:t", NS))
            out["align"] = paras[0].find("a:pPr", NS).get("algn")
            rpr = paras[0].find("a:pPr/a:defRPr", NS)
            run = paras[0].find("a:r/a:rPr", NS)
            out["font"] = [int(rpr.get("sz")) / 100, rpr.get("b") == "1", fill(rpr),
                           rpr.find("a:latin", NS).get("typeface")]
            out["run_font"] = None if run is None else [int(run.get("sz")) / 100, run.get("b") == "1", fill(run)]
    elif tag == "pic":
        out["image"] = slide_rels[el.find("p:blipFill/a:blip", NS).get(R_EMBED)][1]
    elif tag == "graphicFrame":
        out["chart"] = chart(z, slide_rels[el.find(".//c:chart", NS).get(R_ID)][1])
    return out


def main(path):
    z = zipfile.ZipFile(path)
    pres = ET.fromstring(z.read("ppt/presentation.xml"))
    pres_rels = rels(z, "ppt/presentation.xml")
    size = pres.find("p:sldSz", NS)
    slides = []
    for sid in pres.findall("p:sldIdLst/p:sldId", NS):
        part = pres_rels[sid.get(R_ID)][1]
        slide_rels = rels(z, part)
        layout = [t for k, t in slide_rels.values() if k == "slideLayout"]
        layout_type = ET.fromstring(z.read(layout[0])).get("type") if layout else None
        tree = ET.fromstring(z.read(part)).find("p:cSld/p:spTree", NS)
        shapes = [shape(z, el, slide_rels) for el in tree
                  if el.tag.split("}")[1] in ("sp", "pic", "graphicFrame")]
        slides.append({"layout": layout_type, "shapes": shapes})
    json.dump({"size": [int(size.get("cx")), int(size.get("cy"))], "slides": slides}, sys.stdout,
              ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
