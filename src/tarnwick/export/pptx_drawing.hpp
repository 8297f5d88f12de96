#pragma once
// Slide drawing for the management deck: EMU geometry, the palette and the
// drawing primitives, each appending one shape to a slide's shape tree.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::reports::pptx {

using Emu = std::int64_t;
inline Emu inches(double in) { return std::llround(in * 914400.0); }

inline constexpr Emu SLIDE_WIDTH = 9144000;   // 10 in
inline constexpr Emu SLIDE_HEIGHT = 5143500;  // 5.625 in

// Palette (RGB hex, no '#').
inline constexpr std::string_view COBALT = "0A2463";
inline constexpr std::string_view WHITE = "FFFFFF";
inline constexpr std::string_view ACCENT = "1E88E5";
inline constexpr std::string_view LIGHT_GREY = "F0F2F5";
inline constexpr std::string_view MID_GREY = "888888";
inline constexpr std::string_view DARK_TEXT = "222222";
inline constexpr std::string_view SUB_TEXT = "666666";

inline constexpr std::string_view DEFAULT_FOOTER = "Tarnwick AI - Brackenfield Consulting";

enum class Align { left, center };

struct TextStyle {
  double size_pt = 14;
  bool bold = false;
  std::string_view color = DARK_TEXT;
  Align align = Align::left;
};

// Text escaped for an XML text node or attribute, with characters XML
// cannot hold removed.
std::string xml_escape(std::string_view text);

// One slide's shape tree, built shape by shape.
class Slide {
 public:
  // Primitives.
  void rect(Emu x, Emu y, Emu w, Emu h, std::string_view fill, std::string_view outline = {},
            double outline_pt = 0.0);
  void oval(Emu x, Emu y, Emu w, Emu h, std::string_view fill);
  void textbox(Emu x, Emu y, Emu w, Emu h, std::string_view text, const TextStyle& style = {});
  void picture(Emu x, Emu y, Emu w, Emu h, std::string_view rel_id);
  void chart(Emu x, Emu y, Emu w, Emu h, std::string_view rel_id);

  // Composite elements of the deck.
  void dark_background();   // _add_bg_rect
  void light_background();  // _add_light_bg
  void kpi_card(double left_in, double top_in, std::string_view value, std::string_view label,
                std::string_view accent = ACCENT);  // _add_kpi_card
  void footer_bar(std::string_view text = DEFAULT_FOOTER);  // _add_footer_bar
  void title(std::string_view text);  // title with underline

  // The slide part's XML.
  std::string xml() const;

 private:
  std::string shape_head(std::string_view name, bool text_box);
  void solid_shape(std::string_view preset, Emu x, Emu y, Emu w, Emu h, std::string_view fill,
                   std::string_view outline, double outline_pt);

  std::string tree_;
  int next_id_ = 2;
};

}  // namespace tarnwick::reports::pptx
