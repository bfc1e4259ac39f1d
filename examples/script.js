// Orvane 的命令脚本：命令字与帧前缀。
// 程序调用 GetCmd(名称) 取得命令字（四位十六进制数字，高字节在前），
// 每帧之前调用 PrevCmd() 取得帧前缀（十六进制文本，可为空）。

var hexinput = "";  // 程序写入：参数值的十六进制文本
var ascinput = "";  // 程序写入：用户输入的文本

var CommandWords = {
    CMD_RESET: "E010",       // 复位设备
    CMD_SETDEFAULT: "E011",  // 恢复出厂默认设置
    CMD_GETDTUVER: "E012",   // 查询DTU版本号
    CMD_GETSTATUS: "E004",   // 读DTU状态
    CMD_GETPARAM: "7020",    // 读取扩展参数（通道0）
    CMD_REPLYCONFIG: "7021"  // 扩展参数读取的应答命令字
};

function GetCmd(name) {
    if (Object.prototype.hasOwnProperty.call(CommandWords, name))
        return CommandWords[name];
    return "";
}

// 无帧前缀
function PrevCmd() {
    return "";
}
