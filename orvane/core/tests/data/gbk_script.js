// 测试用命令脚本：中文注释与字符串
var hexinput = "";
var ascinput = "";
function GetCmd(name) {
    if (name == "CMD_RESET") return "A1B2"; // 复位
    return "";
}
function PrevCmd() { return "0102"; }
function Caption() { return "参数配置程序"; }
