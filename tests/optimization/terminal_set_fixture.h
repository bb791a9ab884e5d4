// The .set fixture in the terminal's own form, shared by the tests that
// read it: its path, its text and the parameters read_set_file gives for it.
#pragma once

#include <string>

namespace pellonex::testing {

// The terminal's own form: tests/fixtures/setfiles/terminal_form.set holds
// this text as UTF-16LE with a byte-order mark.
inline const std::string kTerminalText =
    "; Inputs of TrendEA saved by the strategy tester\r\n"
    "; name=value||start||step||stop||Y swept, N fixed\r\n"
    ";\r\n"
    "InpLots=0.1||0.1||0.01||1||N\r\n"
    "InpPeriod=14||10||2||20||Y\r\n"
    "InpRisk=0.1||0.1||0.1||0.3||Y\r\n"
    "InpComment=Trend: v2\r\n"
    "InpStart=12:30\r\n"
    "InpLabel=Caf\u00e9\r\n";
inline const std::string kTerminalForm = PELLONEX_FIXTURES_DIR "/setfiles/terminal_form.set";
inline const std::string kTerminalParameters =
    R"({"InpComment":{"optimize":false,"value":"Trend: v2"},"InpLabel":{"optimize":false,"value":"Café"},)"
    R"("InpLots":{"optimize":false,"value":"0.1"},)"
    R"("InpPeriod":{"from":"10","optimize":true,"step":"2","to":"20","value":"14"},)"
    R"("InpRisk":{"from":"0.1","optimize":true,"step":"0.1","to":"0.3","value":"0.1"},)"
    R"("InpStart":{"optimize":false,"value":"12:30"}})";

}  // namespace pellonex::testing
