// The source and README texts of a new Expert Advisor project, one of four
// strategy skeletons with the project's name filled in.
#pragma once

#include <string>
#include <string_view>

namespace pellonex {

enum class EaTemplate { basic, scalper, swing, grid };

// "scalper", "swing" and "grid" by exact name; anything else is the basic one.
EaTemplate ea_template_named(std::string_view name);

// The .mq5 text, the name standing in the header box and the Print calls.
std::string render_ea_source(EaTemplate kind, std::string_view project_name);
// README.md: the project's files, inputs and the compile and backtest calls.
std::string render_project_readme(std::string_view project_name);

}  // namespace pellonex
