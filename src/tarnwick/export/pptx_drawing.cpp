#include "tarnwick/export/pptx_drawing.hpp"

#include "tarnwick/common/markup.hpp"
#include "tarnwick/export/ooxml_package.hpp"

namespace tarnwick::reports::pptx {
namespace {

constexpr std::string_view NS_DECL =
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";

std::string xfrm(const char* tag, Emu x, Emu y, Emu w, Emu h) {
  return std::string("<") + tag + "><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\"/><a:ext cx=\"" + std::to_string(w) + "\" cy=\"" + std::to_string(h) + "\"/></" + tag + ">";
}

std::string solid(std::string_view color) {
  return "<a:solidFill><a:srgbClr val=\"" + std::string(color) + "\"/></a:solidFill>";
}

// Character properties of the deck's text: size, bold, colour, Calibri.
std::string run_props(const char* tag, const TextStyle& s) {
  return std::string("<") + tag + " lang=\"fr-FR\" sz=\"" + std::to_string(std::lround(s.size_pt * 100)) + "\" b=\"" +
         (s.bold ? "1" : "0") + "\" dirty=\"0\">" + solid(s.color) +
         "<a:latin typeface=\"Calibri\"/><a:cs typeface=\"Calibri\"/></" + tag + ">";
}

}  // namespace

std::string xml_escape(std::string_view text) { return escape_markup(ooxml::xml_safe_text(text)); }

std::string Slide::shape_head(std::string_view name, bool text_box) {
  int id = next_id_++;
  return "<p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + std::string(name) + " " +
         std::to_string(id - 1) + "\"/><p:cNvSpPr" + (text_box ? " txBox=\"1\"" : "") + "/><p:nvPr/></p:nvSpPr>";
}

void Slide::solid_shape(std::string_view preset, Emu x, Emu y, Emu w, Emu h, std::string_view fill,
                        std::string_view outline, double outline_pt) {
  tree_ += "<p:sp>" + shape_head(preset == "ellipse" ? "Oval" : "Rectangle", false) + "<p:spPr>" +
           xfrm("a:xfrm", x, y, w, h) + "<a:prstGeom prst=\"" + std::string(preset) + "\"><a:avLst/></a:prstGeom>" +
           solid(fill);
  if (outline.empty())
    tree_ += "<a:ln><a:noFill/></a:ln>";
  else
    tree_ += "<a:ln w=\"" + std::to_string(std::lround(outline_pt * 12700)) + "\">" + solid(outline) + "</a:ln>";
  tree_ += "<a:effectLst/></p:spPr></p:sp>";
}

void Slide::rect(Emu x, Emu y, Emu w, Emu h, std::string_view fill, std::string_view outline, double outline_pt) {
  solid_shape("rect", x, y, w, h, fill, outline, outline_pt);
}

void Slide::oval(Emu x, Emu y, Emu w, Emu h, std::string_view fill) { solid_shape("ellipse", x, y, w, h, fill, {}, 0); }

void Slide::textbox(Emu x, Emu y, Emu w, Emu h, std::string_view text, const TextStyle& style) {
  tree_ += "<p:sp>" + shape_head("TextBox", true) + "<p:spPr>" + xfrm("a:xfrm", x, y, w, h) +
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>"
           "<p:txBody><a:bodyPr wrap=\"square\" rtlCol=\"0\"><a:noAutofit/></a:bodyPr><a:lstStyle/><a:p><a:pPr" +
           (style.align == Align::center ? " algn=\"ctr\"" : " algn=\"l\"") + ">" + run_props("a:defRPr", style) +
           "</a:pPr>";
  // Line breaks of the text stay inside the one paragraph.
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty()) tree_ += "<a:r>" + run_props("a:rPr", style) + "<a:t>" + xml_escape(piece) + "</a:t></a:r>";
    if (nl == std::string_view::npos) break;
    tree_ += "<a:br>" + run_props("a:rPr", style) + "</a:br>";
    start = nl + 1;
  }
  tree_ += run_props("a:endParaRPr", style) + "</a:p></p:txBody></p:sp>";
}

void Slide::picture(Emu x, Emu y, Emu w, Emu h, std::string_view rel_id) {
  int id = next_id_++;
  tree_ += "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Picture " + std::to_string(id - 1) +
           "\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/></p:nvPicPr>"
           "<p:blipFill><a:blip r:embed=\"" + std::string(rel_id) +
           "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>" + xfrm("a:xfrm", x, y, w, h) +
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
}

void Slide::chart(Emu x, Emu y, Emu w, Emu h, std::string_view rel_id) {
  int id = next_id_++;
  tree_ += "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Chart " +
           std::to_string(id - 1) + "\"/><p:cNvGraphicFramePr><a:graphicFrameLocks noGrp=\"1\"/></p:cNvGraphicFramePr>"
           "<p:nvPr/></p:nvGraphicFramePr>" + xfrm("p:xfrm", x, y, w, h) +
           "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
           "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"" + std::string(rel_id) +
           "\"/></a:graphicData></a:graphic></p:graphicFrame>";
}

void Slide::dark_background() { rect(0, 0, SLIDE_WIDTH, SLIDE_HEIGHT, COBALT); }

void Slide::light_background() { rect(0, 0, SLIDE_WIDTH, SLIDE_HEIGHT, LIGHT_GREY); }

void Slide::kpi_card(double left_in, double top_in, std::string_view value, std::string_view label,
                     std::string_view accent) {
  rect(inches(left_in), inches(top_in), inches(2.0), inches(1.2), WHITE);
  textbox(inches(left_in + 0.1), inches(top_in + 0.1), inches(1.8), inches(0.6), value, {28, true, accent, Align::center});
  textbox(inches(left_in + 0.1), inches(top_in + 0.7), inches(1.8), inches(0.4), label,
          {10, false, SUB_TEXT, Align::center});
}

void Slide::footer_bar(std::string_view text) {
  const Emu bar_h = inches(0.35), top = SLIDE_HEIGHT - bar_h;
  rect(0, top, SLIDE_WIDTH, bar_h, COBALT);
  textbox(inches(0.5), top + inches(0.05), SLIDE_WIDTH - inches(1.0), inches(0.25), text,
          {8, false, WHITE, Align::center});
}

void Slide::title(std::string_view text) {
  textbox(inches(0.6), inches(0.3), inches(9), inches(0.6), text, {28, true, COBALT, Align::left});
  rect(inches(0.6), inches(0.95), inches(2.5), inches(0.04), ACCENT);
}

std::string Slide::xml() const {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<p:sld") + std::string(NS_DECL) +
         "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
         "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/>"
         "<a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>" +
         tree_ + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
}

}  // namespace tarnwick::reports::pptx
