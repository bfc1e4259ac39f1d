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

// ---- 参数值的显示与编码 ----
// 程序在显示值之前把 hexinput 设为参数值的十六进制文本（无空格），
// 在编码用户输入之前把 ascinput 设为输入的文本。
// 编码函数遇到无法编码的输入时抛出错误，程序保留原值。

var Length = 0;  // 输入框的最大长度（0 为不限），由 ONLIST 片段设置
var Mask = "";   // 输入框允许的字符（空为不限），由 ONLIST 片段设置

// 十六进制文本的字节（奇数个数字时丢弃最后一位）
function HexBytes(hex) {
    var bytes = [];
    for (var i = 0; i + 1 < hex.length; i += 2) {
        var b = parseInt(hex.substr(i, 2), 16);
        if (isNaN(b))
            throw new Error("不是十六进制数字: " + hex);
        bytes.push(b);
    }
    return bytes;
}

function ByteHex(b) {
    return (b < 16 ? "0" : "") + b.toString(16).toUpperCase();
}

// 值的字节作为文本，一个字节一个字符
function GetStr() {
    var bytes = HexBytes(hexinput);
    var text = "";
    for (var i = 0; i < bytes.length; i++)
        text += String.fromCharCode(bytes[i]);
    return text;
}

// 输入文本的字节（只收单字节字符）
function SetStr() {
    var hex = "";
    for (var i = 0; i < ascinput.length; i++) {
        var c = ascinput.charCodeAt(i);
        if (c > 255)
            throw new Error("只能输入单字节字符");
        hex += ByteHex(c);
    }
    return hex;
}

// 前四个字节为大端单精度浮点数，保留三位小数；不足四字节时低位补0
function GetFloat() {
    var bytes = HexBytes(hexinput);
    var view = new DataView(new ArrayBuffer(4));
    for (var i = 0; i < 4; i++)
        view.setUint8(i, i < bytes.length ? bytes[i] : 0);
    return view.getFloat32(0).toFixed(3);
}

// 十进制数 -> 大端单精度浮点数的八位十六进制数字
function SetFloat() {
    var text = ascinput.trim();
    if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(text))
        throw new Error("不是数字: " + ascinput);
    var view = new DataView(new ArrayBuffer(4));
    view.setFloat32(0, Number(text));
    if (!isFinite(view.getFloat32(0)))
        throw new Error("超出单精度范围: " + ascinput);
    var hex = "";
    for (var i = 0; i < 4; i++)
        hex += ByteHex(view.getUint8(i));
    return hex;
}

// 大端无符号整数 -> 十进制文本
function HexToDec(hex) {
    if (hex.length == 0)
        return "";
    var n = parseInt(hex, 16);
    if (isNaN(n))
        throw new Error("不是十六进制数字: " + hex);
    return String(n);
}

// 十进制文本 -> 指定位数的十六进制数字
function DecToHex(text, digits) {
    if (!/^\d+$/.test(text))
        throw new Error("请输入十进制整数");
    var n = parseInt(text, 10);
    if (n >= Math.pow(16, digits))
        throw new Error("数值太大: " + text);
    var hex = n.toString(16).toUpperCase();
    while (hex.length < digits)
        hex = "0" + hex;
    return hex;
}

// 四字节 IPv4 地址 -> a.b.c.d
function IpText(hex) {
    var bytes = HexBytes(hex);
    if (bytes.length != 4)
        return "";
    return bytes.join(".");
}

// a.b.c.d -> 八位十六进制数字
function IpHex(text) {
    var parts = text.split(".");
    if (parts.length != 4)
        throw new Error("IP地址格式为 a.b.c.d");
    var hex = "";
    for (var i = 0; i < 4; i++) {
        if (!/^\d{1,3}$/.test(parts[i]) || parseInt(parts[i], 10) > 255)
            throw new Error("IP地址的每段为 0-255");
        hex += ByteHex(parseInt(parts[i], 10));
    }
    return hex;
}

// ---- 命令窗口（参数文件的 "Buttons"）----
// ONCLICK 片段的值是命令对象的 JSON 文本；ONREPLY 片段把应答（hexinput）变成文字。

function PacketCmd(cmd, data) {  // 带帧格式的命令：命令字和数据
    return JSON.stringify({TYPE: "PACKET", CMD: cmd, DATA: data});
}

function HexCmd(data) {  // 原样发送的字节
    return JSON.stringify({TYPE: "HEX", DATA: data});
}

function AsciiCmd(text) {  // 原样发送的文本
    return JSON.stringify({TYPE: "ASCII", CMD: text});
}

// 应答帧的命令字（四位十六进制数字），不是完整的帧时为空
function ReplyWord(hex) {
    if (hex.length < 16 || hex.substr(0, 4) != "AA55")
        return "";
    var bytes = HexBytes(hex);
    var length = bytes[2] * 256 + bytes[3];
    if (bytes.length < length + 4)
        return "";
    var sum = 0;
    for (var i = 2; i < length + 2; i++)
        sum = (sum + bytes[i]) & 0xFFFF;
    if (sum != bytes[length + 2] * 256 + bytes[length + 3])
        return "";
    return hex.substr(8, 4);
}

// 应答帧命令字之后、校验之前的数据字节
function ReplyData(hex) {
    var bytes = HexBytes(hex);
    return bytes.slice(6, bytes[2] * 256 + bytes[3] + 2);
}

function AckText(hex) {
    if (hex.length == 0)
        return "无应答";
    var word = ReplyWord(hex);
    if (word == "00F0")
        return "执行成功";
    if (word == "00F1")
        return "执行失败，设备拒绝";
    return "应答无效: " + hex;
}

// 开关量状态应答：数据为输入位（DI1 为最低位）和继电器位（K1 为最低位）
function IoStateText(hex) {
    if (hex.length == 0)
        return "无应答";
    if (ReplyWord(hex) != "7030")
        return "应答无效: " + hex;
    var data = ReplyData(hex);
    if (data.length < 2)
        return "应答无效: " + hex;
    var text = "输入";
    for (var i = 0; i < 4; i++)
        text += " DI" + (i + 1) + "=" + ((data[0] >> i) & 1);
    text += "，继电器";
    for (var k = 0; k < 2; k++)
        text += " K" + (k + 1) + "=" + (((data[1] >> k) & 1) ? "吸合" : "断开");
    return text;
}

// Modbus RTU 的 CRC（低字节在前）
function ModbusCrcOk(bytes) {
    if (bytes.length < 3)
        return false;
    var crc = 0xFFFF;
    for (var i = 0; i < bytes.length - 2; i++) {
        crc ^= bytes[i];
        for (var j = 0; j < 8; j++)
            crc = (crc & 1) ? ((crc >> 1) ^ 0xA001) : (crc >> 1);
    }
    return bytes[bytes.length - 2] == (crc & 0xFF) && bytes[bytes.length - 1] == (crc >> 8);
}

// 读保持寄存器（功能码 03）的应答 -> 各寄存器的十进制值
function ModbusText(hex) {
    if (hex.length == 0)
        return "无应答";
    var bytes = HexBytes(hex);
    if (!ModbusCrcOk(bytes))
        return "应答校验错: " + hex;
    if (bytes[1] == 0x83)
        return "仪表返回异常码 " + bytes[2];
    if (bytes[1] != 0x03 || bytes[2] + 5 != bytes.length)
        return "应答无效: " + hex;
    var text = "";
    for (var i = 0; i < bytes[2] / 2; i++)
        text += (i > 0 ? " " : "") + "寄存器" + i + "=" + (bytes[3 + 2 * i] * 256 + bytes[4 + 2 * i]);
    return text;
}

// AT 命令的应答文本，去掉空行和 OK
function AtReplyText(hex) {
    if (hex.length == 0)
        return "无应答";
    var lines = GetStrOf(hex).split(/[\r\n]+/);
    var text = [];
    for (var i = 0; i < lines.length; i++) {
        if (lines[i].length > 0 && lines[i] != "OK")
            text.push(lines[i]);
    }
    return text.length > 0 ? text.join(" ") : "OK";
}

function GetStrOf(hex) {
    var saved = hexinput;
    hexinput = hex;
    try {
        return GetStr();
    } finally {
        hexinput = saved;
    }
}
