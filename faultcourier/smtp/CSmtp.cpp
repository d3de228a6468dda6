/*
 * Sends mail with attachments over an SMTP session. The setters check and store the parts of the
 * mail; Connect() then opens the session, with TLS when the server offers it, and logs in; Send()
 * runs one mail transaction on that session, and Disconnect() ends it. Commands and replies pass
 * through SendCommand() and ReadReply(), which turn transport failures into m_nErrorCode.
 * m_bConnected is set after a complete login and cleared by DropConnection(), after which Send()
 * needs a new Connect().
 */
#include "CSmtp.h"

#include "Base64.h"
#include "SmtpConnection.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palaver {

namespace {

// Announced in the mail header, then written before each part and, with a trailing "--", after the
// last; all places must use the same string.
constexpr const char* kBoundary = "__MESSAGE__ID__54yg6f6h6y456345";
// A multiple of 3, so a full piece encodes without padding (54 / 3 * 4 = 72) and the lines join
// into one base64 stream.
constexpr size_t kPieceBytes = 54;      // one base64 line of 72 characters
constexpr size_t kSendChunk = 5119;     // attachment text is sent in blocks of about this size
// Leaves room below the 998 characters that the mail standard allows in a line.
constexpr size_t kMaxHeaderLine = 900;  // fold address lists before a line gets this long

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose
{
    void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileClose>;

// The explicit length 3 is needed because the NUL would otherwise end the literal. A line break in
// a command or header value would start a new line of its own.
bool HasLineBreakOrNul(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Angle brackets are refused too, as the address is later written between them. An empty address
// passes; callers that need one test for it.
bool IsAddressUsable(const std::string& address)
{
    return address.size() <= CSmtp::kMaxText && address.find_first_of(std::string("\r\n\0<>", 5)) == std::string::npos;
}

// Accepts 0x20 to 0x7E, so a tab or line break fails; empty text passes.
bool IsPlainAscii(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

// Text that may go as 7-bit data: ASCII without NUL.
bool IsSevenBit(const std::string& text)
{
    for (unsigned char c : text) {
        // Unlike in IsPlainAscii(), line breaks and tabs pass.
        if (c == 0 || c >= 0x80)
            return false;
    }
    return true;
}

// A header value as it may stand in a header: printable ASCII as is, anything else as UTF-8
// encoded words of at most 75 characters, folded onto continuation lines.
std::string EncodeHeaderText(const std::string& text)
{
    if (IsPlainAscii(text))
        return text;
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        // 45 bytes give 60 base64 characters, 72 with the 12 of the word's frame. When the end is
        // moved back, at least one byte stays in the word, so the loop advances even on a run of
        // stray continuation bytes.
        size_t end = std::min(pos + 45, text.size());
        // Never cut a UTF-8 sequence.
        while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        // Mail readers drop the fold between two encoded words, so the split adds no blank to the
        // text.
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + Base64Encode(std::string_view(text).substr(pos, end - pos)) + "?=";
        pos = end;
    }
    return out;
}

// A display name for an address header: quoted when it holds characters with a meaning there.
std::string EncodeDisplayName(const std::string& name)
{
    // An encoded word is not decoded inside quotes, so such a name is returned without them.
    if (name.empty() || !IsPlainAscii(name))
        return EncodeHeaderText(name);
    if (name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos)
        return name;
    // Quotes and backslashes get a backslash in front: a "b" becomes "a \"b\"" followed by a
    // blank.
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += "\" ";
    return out;
}

// Builds the value of a To or Cc header. It folds between entries, never inside an address, and
// the first entry stays on the header's own line whatever its length.
std::string AddressList(const std::vector<std::pair<std::string, std::string>>& recipients)
{
    std::string out;
    // Counts the "To: " or "Cc: " that the caller puts in front.
    size_t lineLength = 4;
    for (size_t i = 0; i < recipients.size(); ++i) {
        const std::string entry = EncodeDisplayName(recipients[i].first) + "<" + recipients[i].second + ">";
        if (i > 0) {
            out += ',';
            if (lineLength + entry.size() > kMaxHeaderLine) {
                // The blank marks a continuation line and is the 1 character counted for the new
                // line.
                out += "\r\n ";
                lineLength = 1;
            }
        }
        out += entry;
        lineLength += entry.size() + 1;
    }
    return out;
}

// "Mon, 02 Jan 2006 15:04:05 +0000" for the current time.
std::string DateLine()
{
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The time is taken in UTC to match the fixed +0000. The names come from the tables because
    // strftime would follow the program's locale, while a mail date needs English ones.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[static_cast<size_t>(tm.tm_wday) % 7],
                  tm.tm_mday, kMonths[static_cast<size_t>(tm.tm_mon) % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// The message text as SMTP data: CR LF line breaks and a dot doubled at the start of a line, so
// no line of the text can end the mail early.
std::string TextAsData(const std::string& text)
{
    std::string out;
    // The text follows a blank header line, so its first character already stands at a line start.
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The CR of a pair is skipped and its LF writes both, so a pair gives one break; a lone CR
        // or LF also becomes CR LF. A line ".b" leaves as "..b".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\n' || c == '\r') {
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    return out;
}

// Breaks the encoded text into lines of at most 76 characters, the MIME limit, each closed with CR
// LF; empty input gives an empty string.
std::string Base64Lines(const std::string& bytes)
{
    const std::string encoded = Base64Encode(bytes);
    std::string out;
    for (size_t pos = 0; pos < encoded.size(); pos += 76)
        out += encoded.substr(pos, 76) + "\r\n";
    return out;
}

// The file's name as it may stand between double quotes in a part head.
std::string AttachmentName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Replaced byte by byte, so a two-byte UTF-8 letter becomes two underscores; the result cannot
    // break out of the quotes or the header line.
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\')
            c = '_';
    }
    return name;
}

// Looks for a reply line whose whole keyword is STARTTLS, in upper or lower case.
bool OffersStartTls(const std::string& ehloReply)
{
    size_t pos = 0;
    while (pos < ehloReply.size()) {
        size_t eol = ehloReply.find('\n', pos);
        if (eol == std::string::npos)
            eol = ehloReply.size();
        // Skips the three digits and the separator: "250-STARTTLS" leaves "STARTTLS".
        std::string keyword = ehloReply.size() > pos + 4 ? ehloReply.substr(pos + 4, eol - pos - 4) : std::string();
        while (!keyword.empty() && (keyword.back() == ' ' || keyword.back() == '\r'))
            keyword.pop_back();
        for (char& c : keyword)
            c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
        if (keyword == "STARTTLS")
            return true;
        pos = eol + 1;
    }
    return false;
}

// Port used when Connect() is given 0: the system's entry for the "mail" service, or the default
// when there is none or the lookup fails.
unsigned short MailPort()
{
    // getservbyname_r keeps this safe when several clients start at once.
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    // The entry holds the port in network byte order, hence ntohs.
    if (getservbyname_r("mail", "tcp", &entry, buf, sizeof buf, &found) == 0 && found)
        return ntohs(static_cast<uint16_t>(found->s_port));
    return CSmtp::kDefaultPort;
}

// Shared check of the text setters; a refused text leaves the old value in place. Line breaks are
// allowed for the message text and the login, since neither is written raw into a command or
// header line. NUL is refused in both cases.
bool StoreText(std::string& member, const std::string& text, bool lineBreaksAllowed)
{
    if (text.size() > CSmtp::kMaxText)
        return false;
    if (lineBreaksAllowed ? text.find('\0') != std::string::npos : HasLineBreakOrNul(text))
        return false;
    member = text;
    return true;
}

} // namespace

// The connection object exists from the start, so the methods can use it without a null test even
// while no session is open.
CSmtp::CSmtp() : m_connection(std::make_unique<SmtpConnection>()) {}

// Says QUIT on an open session, then wipes the password; OPENSSL_cleanse is a wipe the compiler
// does not optimise away.
CSmtp::~CSmtp()
{
    if (m_bConnected)
        Disconnect();
    OPENSSL_cleanse(m_strPassword.data(), m_strPassword.size());
}

// Returns string literals, so the caller frees nothing; an unknown code gets the default text.
const char* CSmtp::GetErrorText(int nCode)
{
    switch (nCode) {
    case CSMTP_NO_ERROR: return "";
    case WSA_STARTUP: return "Unable to initialise winsock2.";
    case WSA_VER: return "Wrong version of the winsock2.";
    case WSA_SEND: return "Function send() failed.";
    case WSA_RECV: return "Function recv() failed.";
    case WSA_CONNECT: return "Function connect failed.";
    case WSA_GETHOSTBY_NAME_ADDR: return "Functions gethostbyname() or gethostbyaddr() failed.";
    case WSA_INVALID_SOCKET: return "Invalid winsock2 socket.";
    case WSA_HOSTNAME: return "Function hostname() failed.";
    case BAD_IPV4_ADDR: return "Improper IPv4 address.";
    case STARTTLS_FAILED: return "Unable to start TLS with the server.";
    case UNDEF_MSG_HEADER: return "Undefined message header.";
    case UNDEF_MAILFROM: return "Undefined from is the mail.";
    case UNDEF_SUBJECT: return "Undefined message subject.";
    case UNDEF_RECIPENTS: return "Undefined at least one reciepent.";
    case UNDEF_LOGIN: return "Undefined user login.";
    case UNDEF_PASSWORD: return "Undefined user password.";
    case COMMAND_MAIL_FROM: return "Server returned error after sending MAIL FROM.";
    case COMMAND_EHLO: return "Server returned error after sending EHLO.";
    case COMMAND_AUTH_LOGIN: return "Server returned error after sending AUTH LOGIN.";
    case COMMAND_DATA: return "Server returned error after sending DATA.";
    case COMMAND_QUIT: return "Server returned error after sending QUIT.";
    case COMMAND_RCPT_TO: return "Server returned error after sending RCPT TO.";
    case MSG_BODY_ERROR: return "Error in message body";
    case CONNECTION_CLOSED: return "Server has closed the connection.";
    case SERVER_NOT_READY: return "Server is not ready.";
    case FILE_NOT_EXIST: return "File not exist.";
    case MSG_TOO_BIG: return "Message is too big.";
    case BAD_LOGIN_PASS: return "Bad login or password.";
    case UNDEF_XYZ_RESPONSE: return "Undefined xyz SMTP response.";
    default: return "Undefined error id.";
    }
}

// An empty address is stored as well; Send() then refuses with UNDEF_MAILFROM.
bool CSmtp::SetSenderAddress(const std::string& strAddress)
{
    if (!IsAddressUsable(strAddress))
        return false;
    m_strMailFrom = strAddress;
    return true;
}

bool CSmtp::SetSenderName(const std::string& strName) { return StoreText(m_strNameFrom, strName, false); }
bool CSmtp::SetSubject(const std::string& strSubject) { return StoreText(m_strSubject, strSubject, false); }
bool CSmtp::SetMessageText(const std::string& strText) { return StoreText(m_strMsgBody, strText, true); }
bool CSmtp::SetXMailer(const std::string& strMailer) { return StoreText(m_strXMailer, strMailer, false); }
bool CSmtp::SetLogin(const std::string& strLogin) { return StoreText(m_strLogin, strLogin, true); }

// An empty address takes the Reply-To line out of the header again.
bool CSmtp::SetReplyTo(const std::string& strAddress)
{
    if (!IsAddressUsable(strAddress))
        return false;
    m_strReplyTo = strAddress;
    return true;
}

// The old password is wiped first, because the assignment may move to a new buffer and leave the
// old bytes behind. Its content needs no check for line breaks, as it is sent in base64.
bool CSmtp::SetPassword(const std::string& strPassword)
{
    if (strPassword.size() > kMaxText)
        return false;
    OPENSSL_cleanse(m_strPassword.data(), m_strPassword.size());
    m_strPassword = strPassword;
    return true;
}

// The pair is stored as name, then address, the reverse of the parameters. Duplicates are kept,
// and each gets its own RCPT TO.
bool CSmtp::AddRecipient(const std::string& strAddress, const std::string& strName)
{
    if (strAddress.empty() || !IsAddressUsable(strAddress) || strName.size() > kMaxText || HasLineBreakOrNul(strName))
        return false;
    m_vecRecipients.emplace_back(strName, strAddress);
    return true;
}

bool CSmtp::AddCcRecipient(const std::string& strAddress, const std::string& strName)
{
    if (strAddress.empty() || !IsAddressUsable(strAddress) || strName.size() > kMaxText || HasLineBreakOrNul(strName))
        return false;
    m_vecCcRecipients.emplace_back(strName, strAddress);
    return true;
}

// Send() uses the address alone; the name is written nowhere in the mail.
bool CSmtp::AddBccRecipient(const std::string& strAddress, const std::string& strName)
{
    if (strAddress.empty() || !IsAddressUsable(strAddress) || strName.size() > kMaxText || HasLineBreakOrNul(strName))
        return false;
    m_vecBccRecipients.emplace_back(strName, strAddress);
    return true;
}

// Checks the form of the path alone. The file is first opened in Send(), so it may be created
// after this call.
bool CSmtp::AddAttachment(const std::string& strPath)
{
    if (strPath.empty() || strPath.size() > kMaxPath || strPath.find('\0') != std::string::npos)
        return false;
    m_vecAttachments.push_back(strPath);
    return true;
}

// Closes without QUIT, and may be called when nothing is open, as Connect() does.
void CSmtp::DropConnection()
{
    m_connection->Close();
    m_bConnected = false;
}

// Sends the text unchanged, so callers supply the CR LF; headers, bodies and attachment blocks go
// this way too. A failure sets the code but leaves closing to the caller.
bool CSmtp::SendCommand(const std::string& strCommand)
{
    if (!m_connection->SendAll(strCommand)) {
        m_nErrorCode = WSA_SEND;
        return false;
    }
    return true;
}

// nCode and pText are written only when a reply was read.
bool CSmtp::ReadReply(int& nCode, std::string* pText)
{
    SmtpReply reply;
    switch (m_connection->ReadReply(reply)) {
    case SmtpReadResult::Ok:
        nCode = reply.nCode;
        if (pText)
            *pText = std::move(reply.strText);
        return true;
    case SmtpReadResult::Closed:
        m_nErrorCode = CONNECTION_CLOSED;
        return false;
    case SmtpReadResult::Failed:
        break;
    }
    m_nErrorCode = WSA_RECV;
    return false;
}

// True means that a reply came, not that the server agreed: a 550 also returns true, so callers
// must test nCode.
bool CSmtp::Exchange(const std::string& strCommand, int& nCode, std::string* pText)
{
    return SendCommand(strCommand) && ReadReply(nCode, pText);
}

bool CSmtp::SayHello(std::string& strReply)
{
    int code = 0;
    if (!Exchange("EHLO " + m_strLocalHostName + "\r\n", code, &strReply))
        return false;
    if (code != 250) {
        m_nErrorCode = COMMAND_EHLO;
        return false;
    }
    return true;
}

// Login and password must be set beforehand, as this client always logs in; both are checked
// before the network is touched.
bool CSmtp::Connect(const std::string& strServer, unsigned short nPort)
{
    // An open session gets a proper QUIT; DropConnection() then clears the state in any case.
    if (m_bConnected)
        Disconnect();
    DropConnection();

    if (strServer.empty() || strServer.size() > kMaxText || HasLineBreakOrNul(strServer)) {
        m_nErrorCode = WSA_INVALID_SOCKET;
        return false;
    }
    if (m_strLogin.empty()) {
        m_nErrorCode = UNDEF_LOGIN;
        return false;
    }
    if (m_strPassword.empty()) {
        m_nErrorCode = UNDEF_PASSWORD;
        return false;
    }

    m_connection->SetTimeout(m_timeout);
    if (!m_connection->Open(strServer, nPort != 0 ? nPort : MailPort(), m_timeout)) {
        m_nErrorCode = WSA_INVALID_SOCKET;
        return false;
    }

    // Any failure from here on closes the connection again.
    const bool ok = [&] {
        int code = 0;
        // In SMTP the server speaks first, so its greeting is read before anything is sent.
        if (!ReadReply(code))
            return false;
        if (code != 220) {
            m_nErrorCode = SERVER_NOT_READY;
            return false;
        }
        m_strServer = strServer;

        // The zeroed array and the size less one keep the name terminated even if it was cut.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
            m_strLocalHostName = host;
        } else {
            // This does not stop the connect: EHLO uses "domain" instead, and the code can remain
            // set although Connect() returns true.
            m_nErrorCode = WSA_HOSTNAME;
            m_strLocalHostName = "domain";
        }

        std::string ehlo;
        if (!SayHello(ehlo))
            return false;
        if (OffersStartTls(ehlo)) {
            if (!Exchange("STARTTLS\r\n", code))
                return false;
            // Bytes sent before the handshake would be read as if they came over TLS.
            if (code != 220 || m_connection->HasBufferedInput() || !m_connection->StartTls(strServer, m_strCaFile)) {
                m_nErrorCode = STARTTLS_FAILED;
                return false;
            }
            // TLS starts the SMTP session afresh, so EHLO is repeated and the earlier list of
            // extensions no longer counts.
            if (!SayHello(ehlo))
                return false;
        }

        // The login is a dialogue: 334 asks for the user name, a second 334 for the password, and
        // 235 accepts.
        if (!Exchange("AUTH LOGIN\r\n", code))
            return false;
        if (code != 334) {
            m_nErrorCode = COMMAND_AUTH_LOGIN;
            return false;
        }
        if (!Exchange(Base64Encode(m_strLogin) + "\r\n", code))
            return false;
        if (code != 334) {
            m_nErrorCode = UNDEF_XYZ_RESPONSE;
            return false;
        }
        // Kept in a named string and sent apart from its reply, so it can be wiped before the wait
        // for the server.
        std::string secret = Base64Encode(m_strPassword) + "\r\n";
        const bool sent = SendCommand(secret);
        OPENSSL_cleanse(secret.data(), secret.size());
        if (!sent || !ReadReply(code))
            return false;
        if (code == 235)
            return true;
        // 535 is the server's refusal of the credentials; other codes are reported as unexpected.
        m_nErrorCode = code == 535 ? BAD_LOGIN_PASS : UNDEF_XYZ_RESPONSE;
        return false;
    }();
    if (!ok) {
        DropConnection();
        return false;
    }
    m_bConnected = true;
    return true;
}

// The connection is closed whatever the server answers; false can therefore mean no session, no
// reply or a reply other than 221. Without a session the error code is left as it was.
bool CSmtp::Disconnect()
{
    if (!m_bConnected)
        return false;
    int code = 0;
    const bool answered = Exchange("QUIT\r\n", code);
    DropConnection();
    if (!answered)
        return false;
    if (code != 221) {
        m_nErrorCode = COMMAND_QUIT;
        return false;
    }
    return true;
}

// Writes the mail header and, with attachments, also the head of the first part, ending in a blank
// line so that the message text can follow directly. strHeader is changed only on success.
bool CSmtp::BuildHeader(std::string& strHeader)
{
    if (m_vecRecipients.empty()) {
        m_nErrorCode = UNDEF_RECIPENTS;
        return false;
    }
    if (m_strMailFrom.empty()) {
        m_nErrorCode = UNDEF_MAILFROM;
        return false;
    }
    std::string h;
    h += "Date: " + DateLine() + "\r\n";
    h += "From: " + EncodeDisplayName(m_strNameFrom) + " <" + m_strMailFrom + ">\r\n";
    if (!m_strXMailer.empty())
        h += "X-Mailer: " + EncodeHeaderText(m_strXMailer) + "\r\n";
    if (!m_strReplyTo.empty())
        h += "Reply-To: " + m_strReplyTo + "\r\n";
    // Values other than 2 and 4 count as normal.
    switch (m_nPriority) {
    case 2:
        h += "X-Priority: 2 (High)\r\n";
        break;
    case 4:
        h += "X-Priority: 4 (Low)\r\n";
        break;
    default:
        h += "X-Priority: 3 (Normal)\r\n";
        break;
    }
    h += "To: " + AddressList(m_vecRecipients) + "\r\n";
    if (!m_vecCcRecipients.empty())
        h += "Cc: " + AddressList(m_vecCcRecipients) + "\r\n";
    // Blind-copy recipients get the mail through RCPT TO only.
    if (m_strSubject.empty())
        m_nErrorCode = UNDEF_SUBJECT;
    // An empty subject does not fail the mail: the line goes out empty and only the error code
    // records it.
    h += "Subject: " + EncodeHeaderText(m_strSubject) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    // With attachments the blank line ends the mail header, so the text headers below belong to
    // the first part; without them they belong to the mail itself.
    if (!m_vecAttachments.empty()) {
        h += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n";
        h += "\r\n";
        h += std::string("--") + kBoundary + "\r\n";
    }
    // Must be the same test as in Send(), which picks the form of the body by it.
    if (IsSevenBit(m_strMsgBody)) {
        h += "Content-type: text/plain; charset=US-ASCII\r\n";
        h += "Content-Transfer-Encoding: 7bit\r\n";
    } else {
        h += "Content-type: text/plain; charset=UTF-8\r\n";
        h += "Content-Transfer-Encoding: base64\r\n";
    }
    h += "\r\n";
    strHeader = std::move(h);
    return true;
}

// The part starts with its boundary at a line start, so what was sent before must end in CR LF;
// the message body and earlier attachments do.
bool CSmtp::SendAttachment(const std::string& strPath)
{
    const std::string name = AttachmentName(strPath);
    std::string head = std::string("--") + kBoundary + "\r\n";
    head += "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n";
    head += "Content-Transfer-Encoding: base64\r\n";
    head += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    head += "\r\n";
    if (!SendCommand(head))
        return false;

    FileHandle file(std::fopen(strPath.c_str(), "rb"));
    if (!file) {
        m_nErrorCode = FILE_NOT_EXIST;
        return false;
    }
    std::string block;
    char piece[kPieceBytes];
    for (;;) {
        // A short read ends the loop, so padding can occur only in the last piece: 100 bytes are
        // read as 54 and 46 and give lines of 72 and 64 characters.
        const size_t got = std::fread(piece, 1, sizeof piece, file.get());
        block += Base64Encode(std::string_view(piece, got));
        block += "\r\n";
        // A full line takes 74 bytes with its CR LF, so a block goes out after 70 lines: 69 make
        // 5106, 70 make 5180.
        if (block.size() > kSendChunk) {
            if (!SendCommand(block))
                return false;
            block.clear();
        }
        if (got < sizeof piece)
            break;
    }
    // A short read looks the same at the end of the file and on an error; without this test a
    // cut-off file would pass as whole.
    if (std::ferror(file.get())) {
        m_nErrorCode = FILE_NOT_EXIST;
        return false;
    }
    // Nothing is left when the last piece itself filled a block.
    return block.empty() || SendCommand(block);
}

// Needs a session from Connect(). Success and a refusal by the server leave the session open for
// another mail; a transport failure, or a failure while the mail data is being sent, closes it.
bool CSmtp::Send()
{
    if (m_strMailFrom.empty()) {
        m_nErrorCode = UNDEF_MAILFROM;
        return false;
    }
    if (!m_bConnected) {
        m_nErrorCode = WSA_INVALID_SOCKET;
        return false;
    }
    // Every attachment must be there and fit before anything is sent: a mail is sent whole or not.
    unsigned long long total = 0;
    for (const auto& path : m_vecAttachments) {
        struct stat st {};
        FileHandle probe(std::fopen(path.c_str(), "rb"));
        if (!probe || ::fstat(::fileno(probe.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
            m_nErrorCode = FILE_NOT_EXIST;
            return false;
        }
        total += static_cast<unsigned long long>(st.st_size);
        // The limit applies to the sum of the raw file sizes, before base64 makes them about a
        // third larger; reaching it exactly already fails.
        if (total >= kMaxAttachmentBytes) {
            m_nErrorCode = MSG_TOO_BIG;
            return false;
        }
    }

    int code = 0;
    if (!Exchange("MAIL FROM:<" + m_strMailFrom + ">\r\n", code)) {
        DropConnection();
        return false;
    }
    // A refused MAIL FROM opens no transaction, so no RSET is needed.
    if (code != 250) {
        m_nErrorCode = COMMAND_MAIL_FROM;
        return false;
    }
    // Ends the transaction the server holds so the session can send another mail.
    auto abandon = [this] {
        // The code of the reply does not matter here; only a failed exchange closes the
        // connection.
        int ignored = 0;
        if (!Exchange("RSET\r\n", ignored))
            DropConnection();
        return false;
    };

    // One accepted To recipient is enough: with three recipients and one refusal the mail still
    // goes out, and COMMAND_RCPT_TO stays in the error code.
    size_t accepted = 0;
    for (const auto& recipient : m_vecRecipients) {
        if (!Exchange("RCPT TO:<" + recipient.second + ">\r\n", code)) {
            DropConnection();
            return false;
        }
        if (code == 250)
            ++accepted;
        else
            m_nErrorCode = COMMAND_RCPT_TO;
    }
    if (accepted == 0)
        return abandon();
    // The reply codes for copy recipients are not examined, so a refusal neither stops the mail
    // nor shows in the error code.
    for (const auto* list : {&m_vecCcRecipients, &m_vecBccRecipients}) {
        for (const auto& recipient : *list) {
            if (!Exchange("RCPT TO:<" + recipient.second + ">\r\n", code)) {
                DropConnection();
                return false;
            }
        }
    }

    if (!Exchange("DATA\r\n", code)) {
        DropConnection();
        return false;
    }
    // 354 is the server's go-ahead for the mail data. Without it the recipients are still pending
    // there, hence the abandon.
    if (code != 354) {
        m_nErrorCode = COMMAND_DATA;
        return abandon();
    }

    // From here on a failure closes the connection without the final dot, so the server drops
    // the unfinished mail.
    std::string header;
    if (!BuildHeader(header)) {
        // Replaces the more exact code that BuildHeader() has set.
        m_nErrorCode = UNDEF_MSG_HEADER;
        DropConnection();
        return false;
    }
    const std::string text = TextAsData(m_strMsgBody);
    // Only the 7-bit form needs the doubled dots, as base64 contains none.
    const std::string body = IsSevenBit(m_strMsgBody) ? text + "\r\n" : Base64Lines(m_strMsgBody);
    if (!SendCommand(header) || !SendCommand(body)) {
        DropConnection();
        return false;
    }
    for (const auto& path : m_vecAttachments) {
        if (!SendAttachment(path)) {
            DropConnection();
            return false;
        }
    }
    // The boundary with the trailing "--" tells the reader that no further part follows.
    if (!m_vecAttachments.empty() && !SendCommand(std::string("\r\n--") + kBoundary + "--\r\n")) {
        DropConnection();
        return false;
    }
    // The leading CR LF puts the dot on a line of its own, which ends the data; the server's reply
    // then decides on the whole mail.
    if (!Exchange("\r\n.\r\n", code)) {
        DropConnection();
        return false;
    }
    // The mail data is complete at this point, so a refusal leaves the session usable.
    if (code != 250) {
        m_nErrorCode = MSG_BODY_ERROR;
        return false;
    }
    return true;
}

} // namespace palaver
