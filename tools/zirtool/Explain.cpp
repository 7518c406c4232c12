// The library's error table as a client sees it (text -> code) with English
// beside each text; tests/zirtool checks it against the library's own table.
#include "Explain.h"

#include <cstdlib>
#include <cstring>

namespace zirtool {
namespace {

// One error: the library's code, the exact text the library sets for it, and the English shown by
// zirtool.
struct Row {
    int code;
    const char* text;
    const char* english;
};

// Both lookups search this table linearly, and the first match wins. Rows are not in code order
// (30 follows 52, 120 precedes 118), and no lookup depends on that order. Some English texts
// repeat, such as "wrong PIN", but each library text is distinct.
const Row kTable[] = {
    {0, "成功", "success"},
    {1, "私钥加密数据失败", "the token's private-key operation failed"},
    {2, "生成RSA密钥对失败", "the token could not generate an RSA key pair"},
    {3, "保存证书失败", "the certificate could not be saved"},
    {4, "生成RSA密钥对类型错误", "unsupported RSA key type"},
    {5, "枚举设备失败", "the SKF library lists no device (is the token plugged in?)"},
    {6, "连接设备失败", "cannot connect to the device"},
    {7, "获取设备信息失败", "cannot read the device information"},
    {8, "获取设备状态失败", "cannot read the device state"},
    {9, "创建容器失败", "cannot create a container on the token"},
    {10, "生成P10请求失败", "cannot make the certificate request (PKCS#10)"},
    {11, "加载SKF库失败", "the SKF library cannot be loaded"},
    {12, "枚举应用失败", "cannot list the token's applications"},
    {13, "删除应用失败", "cannot delete the application"},
    {14, "创建应用失败", "cannot create the application"},
    {15, "打开应用失败", "cannot open the token's application"},
    {16, "枚举容器失败", "cannot list the token's containers"},
    {17, "打开容器失败", "cannot open the container"},
    {18, "获取文件信息失败", "no such file on the token"},
    {19, "读文件失败", "cannot read the file on the token"},
    {20, "密码不正确", "wrong PIN"},
    {21, "关闭容器失败", "cannot close the container"},
    {22, "关闭应用失败", "cannot close the application"},
    {23, "关闭设备失败", "cannot close the device"},
    {24, "证书已存在", "the certificate exists already"},
    {25, "初始化失败", "the token is not initialised"},
    {26, "获取USB信息失败", "no token with that device id"},
    {27, "监测设备状态失败", "cannot watch the device state"},
    {28, "删除容器失败", "cannot delete the container"},
    {29, "导入证书失败", "cannot import the certificate"},
    {32, "初始化CURL失败", "cannot initialise the HTTP client"},
    {33, "连接服务器失败", "cannot connect to the server"},
    {34, "发送请求失败", "the request could not be sent"},
    {35, "调用公有云证书申请接口失败", "the certificate service refused the application"},
    {36, "下载证书失败", "cannot download the certificate"},
    {37, "向算法引擎中增加摘要算法失败", "cannot add the digest algorithm to the engine"},
    {38, "找不到指定的算法引擎", "the crypto engine was not found"},
    {39, "提供的摘要与算法规定的摘要长度不一致", "the digest has the wrong length for the algorithm"},
    {40, "摘要请求失败", "the digest request failed"},
    {41, "签名发送失败", "the signature could not be sent"},
    {42, "获取时间戳失败", "cannot get a time-stamp"},
    {43, "数据d2i失败", "cannot decode the data (d2i)"},
    {44, "数据i2d失败", "cannot encode the data (i2d)"},
    {50, "SM2签名失败", "the SM2 signature failed"},
    {51, "USB设备类型错误", "wrong kind of USB device"},
    {52, "写入文件失败", "cannot write the file"},
    {30, "该容器已申请过证书", "this container has requested a certificate already"},
    {53, "修改密码失败", "the PIN could not be changed"},
    {54, "密码不能少于六位数", "the PIN must have at least six characters"},
    {55, "UKEY解锁失败", "the unblock failed (wrong administrator PIN?)"},
    {56, "Ukey密码尚未锁定，不需要解锁", "the PIN is not locked; no unblock needed"},
    {57, "该容器无证书", "the container holds no certificate"},
    {58, "已申请过SM2证书", "an SM2 certificate was requested already"},
    {59, "数字信封解密失败", "cannot decrypt the digital envelope"},
    {60, "数据解密失败", "the token could not decrypt the data"},
    {62, "根证书不存在", "the root certificate does not exist"},
    {63, "文件目录无效", "invalid folder"},
    {64, "打开文件失败", "cannot open the file"},
    {65, "证书序列化失败", "cannot serialise the certificate"},
    {66, "证书未进行序列化", "the certificate is not serialised"},
    {67, "吊销列表序列化失败", "cannot serialise the revocation list"},
    {68, "吊销列表未序列化", "the revocation list is not serialised"},
    {69, "根据证书创建内存块失败", "cannot make a memory buffer from the certificate"},
    {70, "软证书转换失败，证书格式不正确", "cannot convert the soft certificate (bad format)"},
    {71, "解析软证书失败，可能密码不正确", "cannot parse the soft certificate (wrong password?)"},
    {72, "PKCS7结构反序列化时出错", "cannot decode the PKCS#7 structure"},
    {73, "PKCS7运算失败", "the PKCS#7 operation failed"},
    {74, "签名时添加签名信息失败", "cannot add the signer to the signature"},
    {75, "PKCS7运算初始化失败", "cannot initialise the PKCS#7 operation"},
    {76, "数据序列化为PKCS7时失败", "cannot encode the data as PKCS#7"},
    {77, "从签名结果中获取签名者信息失败", "cannot read the signer information"},
    {78, "从签名结果中未获取到签名者信息", "the signature holds no signer information"},
    {79, "验签名失败，原文被篡改", "verification failed: the signed data was altered"},
    {80, "签名结果为空", "the signature is empty"},
    {81, "签名结果格式不正确", "the signature is not well formed"},
    {82, "未找到对应的根证书，该证书不可信任", "no root certificate for it: the certificate is not trusted"},
    {83, "验证证书有效性失败，创建根证书库上下文失败", "cannot create the trust store to check the certificate"},
    {84, "证书已过期", "the certificate has expired"},
    {85, "证书为可信CA机构颁发，但吊销状态未知", "issued by a trusted CA, but the revocation status is unknown"},
    {86, "证书有效且未被吊销", "the certificate is valid and not revoked"},
    {87, "证书已吊销，证书无效", "the certificate is revoked"},
    {88, "证书根证书校验未通过，无效证书", "the certificate does not chain to its root: invalid"},
    {89, "证书无法进行根证书验证，有效性未知", "the certificate cannot be checked against a root; validity unknown"},
    {90, "证书为防篡改证书，仅用于文件防篡改，无法律效应", "tamper-evidence certificate only; no legal effect"},
    {91, "证书验证未开启，未验证证书有效性", "certificate checking is off"},
    {92, "获取rsa结构失败", "cannot read the RSA key"},
    {93, "该签名数据不是P7格式", "the signature is not PKCS#7"},
    {94, "从签名数据中获取摘要算法失败", "cannot read the digest algorithm from the signature"},
    {95, "该签名数据中未发现摘要算法", "the signature names no digest algorithm"},
    {96, "验签名时从签名数据中复制算法控制对象失败", "cannot copy the algorithm context while verifying"},
    {97, "无法从签名结果属性中获取原文摘要", "cannot read the message digest from the signed attributes"},
    {98, "无法从签名结构中获取证书", "cannot read the certificate from the signature"},
    {99, "验证国办签名信息失败", "the signature information does not verify"},
    {100, "签名数据中不存在签名属性", "the signature has no signed attributes"},
    {101, "序列化签名属性失败", "cannot encode the signed attributes"},
    {102, "获取公共密钥失败", "cannot read the public key"},
    {103, "签名属性验证失败，属性被篡改", "the signed attributes were altered"},
    {104, "签名验证失败，签名数据格式不正确", "verification failed: the signature is not well formed"},
    {105, "证书有效性验证失败，签名数据格式不正确", "certificate check failed: the signature is not well formed"},
    {106, "时间戳有效性验证失败，签名数据格式不正确", "time-stamp check failed: the signature is not well formed"},
    {107, "获取时间戳信息失败", "cannot read the time-stamp"},
    {108, "吊销列表包含未处理的危机，不能正确的指明被吊销的证书", "the revocation list has unhandled critical entries"},
    {109, "证书在签名之前已经被吊销，证书被非法使用", "the certificate was revoked before the signature was made"},
    {110, "证书在签名时不在证书有效期内", "the certificate was not valid when the signature was made"},
    {111, "由于时间戳不可信，无法判定签名时刻证书的有效性", "the time-stamp is not trusted, so the certificate's validity at signing time is unknown"},
    {112, "获取摘要数据长度失败", "cannot read the digest length"},
    {113, "PDF已签名但未保存", "the PDF is signed but not saved"},
    {114, "自此签名应用以来，文档被修改", "the document was changed after it was signed"},
    {115, "X509上下文初始化失败", "cannot initialise the X.509 context"},
    {116, "证书为自签名证书且签名者身份未知", "self-signed certificate; signer unknown"},
    {117, "可以使用不受信任的证书构建证书链，但无法在本地找到根证书", "the chain builds with untrusted certificates, but no local root was found"},
    {120, "自本签名应用以来文档未被修改，签名者身份无法验证", "the document is unchanged, but the signer cannot be verified"},
    {118, "数字签名验证未知错误", "unknown signature verification error"},
    {119, "签名域中尚未签名", "the signature field is not signed"},
    {121, "证书数据错误", "the certificate data is wrong"},
    {122, "无受信任的时间戳，时间来源于服务器", "no trusted time-stamp; the time comes from the server"},
    {123, "无时间戳数据", "no time-stamp data"},
    {124, "时间戳数据序列化失败", "cannot encode the time-stamp"},
    {125, "验证时间戳上下文为空", "the time-stamp verification context is empty"},
    {126, "时间戳类型错误", "wrong time-stamp type"},
    {127, "时间戳有且只能有一个签名人", "a time-stamp must have exactly one signer"},
    {128, "时间戳必须附带原文", "the time-stamp must carry the data"},
    {129, "时间戳签名验证失败", "the time-stamp signature does not verify"},
    {130, "不支持的时间戳版本", "unsupported time-stamp version"},
    {131, "时间戳策略不匹配", "the time-stamp policy does not match"},
    {132, "时间戳印记算法不匹配", "the time-stamp imprint algorithm does not match"},
    {133, "时间戳印记算法参数不为空", "the time-stamp imprint algorithm has parameters"},
    {134, "时间戳消息印记不匹配", "the time-stamp message imprint does not match"},
    {135, "获取时间戳响应算法失败", "cannot read the time-stamp response algorithm"},
    {136, "该算法暂不支持", "the algorithm is not supported"},
    {137, "时间戳印记长度分配失败", "cannot allocate the time-stamp imprint"},
    {138, "摘要计算初始化失败", "cannot start the digest"},
    {139, "摘要计算更新失败", "cannot update the digest"},
    {140, "摘要计算失败", "the digest failed"},
    {141, "签名格式错误", "the signature format is wrong"},
    {142, "签名验证失败", "the signature does not verify"},
    {143, "签名不包含受信任的时间戳，时间来源于客户端", "no trusted time-stamp; the time comes from the client"},
    {0x0A000001, "失败", "the token reported a failure"},
    {0x0A000002, "异常错误", "the token reported an unexpected error"},
    {0x0A000003, "不支持的服务", "the token does not support this operation"},
    {0x0A000004, "文件操作错误", "file operation error on the token"},
    {0x0A000005, "无效的句柄", "invalid handle"},
    {0x0A000006, "无效的参数", "invalid parameter"},
    {0x0A000007, "读文件错误", "read error on the token"},
    {0x0A000008, "写文件错误", "write error on the token"},
    {0x0A000009, "名称长度错误", "name length error"},
    {0x0A00000A, "密钥用途错误", "wrong key usage"},
    {0x0A00000B, "模的长度错误", "wrong modulus length"},
    {0x0A00000C, "未初始化", "not initialised"},
    {0x0A00000D, "对象错误", "object error"},
    {0x0A00000E, "内存错误", "memory error on the token"},
    {0x0A00000F, "超时", "time-out"},
    {0x0A000010, "输入数据长度错误", "wrong input length"},
    {0x0A000011, "输入数据错误", "wrong input data"},
    {0x0A000012, "生成随机数错误", "random number error"},
    {0x0A000013, "HASH对象错", "hash object error"},
    {0x0A000014, "HASH运算错误", "hash error"},
    {0x0A000015, "产生RSA密钥错", "RSA key generation error"},
    {0x0A000016, "RSA密钥模长错误", "wrong RSA modulus length"},
    {0x0A000017, "CSP服务导入公钥错误", "public key import error"},
    {0x0A000018, "RSA加密错误", "RSA encryption error"},
    {0x0A000019, "RSA解密错误", "RSA decryption error"},
    {0x0A00001A, "HASH值不相等", "hash values differ"},
    {0x0A00001B, "密钥未发现", "key not found"},
    {0x0A00001C, "证书未发现", "certificate not found"},
    {0x0A00001D, "对象未导出", "object not exported"},
    {0x0A00001E, "解密时做补丁错误", "padding error while decrypting"},
    {0x0A00001F, "MAC长度错误", "wrong MAC length"},
    {0x0A000020, "缓冲区不足", "buffer too small (often: the operation does not fit this token's key)"},
    {0x0A000021, "密钥类型错误", "wrong key type for this operation"},
    {0x0A000022, "无事件错误", "no event"},
    {0x0A000023, "设备已移除", "the device was removed"},
    {0x0A000024, "PIN不正确", "wrong PIN"},
    {0x0A000025, "PIN被锁死", "the PIN is locked"},
    {0x0A000026, "PIN无效", "invalid PIN"},
    {0x0A000027, "PIN长度错误", "wrong PIN length"},
    {0x0A000028, "用户已经登录", "the user is logged in already"},
    {0x0A000029, "没有初始化用户口令", "the user PIN was never set"},
    {0x0A00002A, "PIN类型错误", "wrong PIN type"},
    {0x0A00002B, "应用名称无效", "invalid application name"},
    {0x0A00002C, "应用已经存在", "the application exists already"},
    {0x0A00002D, "用户没有登录", "the user is not logged in"},
    {0x0A00002E, "应用不存在", "no such application"},
    {0x0A00002F, "文件已经存在", "the file exists already"},
    {0x0A000030, "空间不足", "no space left on the token"},
    {0x0A000031, "文件不存在", "no such file on the token"},
    {0x0A000032, "已达到最大可管理容器数", "the token holds the most containers it can"},
    {0x0A100005, "重复次数已到", "no tries left"},
    {0x0A100006, "重复次数异常", "abnormal retry count"},
    {0x0A100007, "文件名长度出错", "wrong file name length"},
    {0x0A100008, "容器名称无效", "invalid container name"},
    {0x0A100009, "驱动没有找到", "driver not found"},
    {0x0A10000A, "设备不支持", "device not supported"},
    {0x0A10000B, "设备太多", "too many devices"},
    {0x0A10000C, "不支持的结构", "unsupported structure"},
    {0x0A10000D, "设备名称错误", "wrong device name"},
    {0x0A10000F, "非对称算法签名错误", "asymmetric signature error"},
    {0x0A100010, "非对称算法验签错误", "asymmetric verification error"},
    {0x0A100011, "对象未找到", "object not found"},
    {0x0A100012, "容器不存在", "no such container"},
    {0x0A100013, "容器已经存在", "the container exists already"},
    {0x0A100014, "证书长度错误", "wrong certificate length"},
    {0x0A100015, "算法需要补足", "the algorithm needs padding"},
    {0x0A100016, "拒绝访问", "access denied"},
    {0x0A100017, "设备没有连接", "the device is not connected"},
    {0x0A100018, "出现可导致程序崩溃的异常，且已经捕获", "an exception was caught inside the library"},
};

// Texts the library sets without a code of its table.
const Row kOtherTexts[] = {
    {kCodeNoToken, "无法识别到UKey", "no token present"},
    {kCodePinNotVerified, "未验证Pin码", "the PIN has not been verified"},
    {kCodeNotSupported, "UKey不支持此功能", "this token does not support the operation"},
    {kCodeCustomised, "输入数据不是有效的Base64编码", "the input is not valid Base64"},
    {kCodeCustomised, "输入数据为空", "the input is empty"},
    {kCodeCustomised, "对称密钥为空", "the symmetric key is empty"},
    {kCodeCustomised, "The method or operation is not implemented.", "this token kind does not offer the operation"},
    {kCodeCustomised, "未能从配置的时间戳服务器地址上获取时间戳", "no time-stamp from the configured time-stamp service"},
    {kCodeCustomised, "digest length is not properly", "the digest has the wrong length for this token's key"},
    {kCodeCustomised, "digist length is not properly", "the digest has the wrong length for this token's key"},
    {kCodeCustomised, "cannot create the token engine", "the library could not set up its token engine"},
    {kCodeCustomised, "Error", "the library recorded no reason"},
};

// Compared byte by byte with the start of the library's text. strlen gives its length in bytes,
// not characters.
const char kUndefinedPrefix[] = "未定义的错误，错误码:";

// Returns English for zirtool's own codes only. Any other code gives nullptr, so EnglishForCode
// moves on to its generic text.
const char* ownEnglish(int code)
{
    switch (code) {
    case kCodeUsage: return "bad or missing argument";
    case kCodeReadFile: return "an input file cannot be read";
    case kCodeWriteFile: return "an output file cannot be written";
    case kCodeBadInput: return "an input file is not in the expected format";
    case kCodeSkfLibrary: return "the SKF library cannot be loaded";
    case kCodeInvalidSignature: return "the signature is not valid";
    case kCodeWrongKeyKind: return "the operation does not fit the token's key (RSA or SM2)";
    case kCodeService: return "the cloud service refused or did not answer";
    default: return nullptr;
    }
}

} // namespace

// Searches kTable, then kOtherTexts, then zirtool's own codes, and falls back to a generic "error
// N" text. Example: 20 gives "wrong PIN" from kTable.
std::string EnglishForCode(int code)
{
    for (const Row& r : kTable)
        if (r.code == code)
            return r.english;
    // kCodeCustomised is skipped because several different texts share it, so no single English
    // fits that code.
    for (const Row& r : kOtherTexts)
        if (r.code == code && code != kCodeCustomised)
            return r.english;
    if (const char* own = ownEnglish(code))
        return own;
    return "error " + std::to_string(code) + " (not in the library's table)";
}

// Matches the whole text exactly. kTable is searched first, so kTable's code wins for a text that
// is in both tables. kOtherTexts rows also return their specific English, even under
// kCodeCustomised.
Explained ExplainLibraryText(const std::string& text)
{
    for (const Row& r : kTable)
        if (text == r.text)
            return {r.code, r.english};
    for (const Row& r : kOtherTexts)
        if (text == r.text)
            return {r.code, r.english};
    // A code without a row of the table: "未定义的错误，错误码:" + decimal code.
    const size_t prefix = std::strlen(kUndefinedPrefix);
    // Needs at least one byte after the prefix. The whole rest must parse as a decimal number,
    // because end must reach the terminator. Example: prefix plus "200" gives {200, "error 200
    // (not in the library's table)"}, while prefix plus "31x" falls through to the final return.
    if (text.compare(0, prefix, kUndefinedPrefix) == 0 && text.size() > prefix) {
        const char* digits = text.c_str() + prefix;
        char* end = nullptr;
        long code = std::strtol(digits, &end, 10);
        if (end && *end == 0) {
            // 31 has no row in kTable, but this text reports it with its own meaning: prefix plus
            // "31" gives {31, "no token with that device id is present"}.
            if (code == 31)
                return {31, "no token with that device id is present"};
            return {static_cast<int>(code), "error " + std::to_string(code) + " (not in the library's table)"};
        }
    }
    // Any other text, including one in none of the known forms, is reported as kCodeCustomised
    // with a pointer to the library's own text.
    return {kCodeCustomised, "see the library's text"};
}

} // namespace zirtool
