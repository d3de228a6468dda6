#pragma once
// A small SMTP client: logs in with AUTH LOGIN (over STARTTLS when the server offers it) and
// sends one text mail with base64 file attachments as a MIME multipart message.
//
// Every operation returns false on failure and leaves GetErrorCode() set to the code of the latest
// failure (GetErrorText gives its text); the object stays usable. One client serves one thread.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace palaver {

class SmtpConnection;

class CSmtp
{
public:
    // Error codes.
    enum : int
    {
        CSMTP_NO_ERROR = 0,
        WSA_STARTUP = 100,
        WSA_VER = 101,
        WSA_SEND = 102,
        WSA_RECV = 103,
        WSA_CONNECT = 104,
        WSA_GETHOSTBY_NAME_ADDR = 105,
        WSA_INVALID_SOCKET = 106,
        WSA_HOSTNAME = 107,
        BAD_IPV4_ADDR = 108,
        STARTTLS_FAILED = 109,
        UNDEF_MSG_HEADER = 200,
        UNDEF_MAILFROM = 201,
        UNDEF_SUBJECT = 202,
        UNDEF_RECIPENTS = 203,
        UNDEF_LOGIN = 204,
        UNDEF_PASSWORD = 205,
        COMMAND_MAIL_FROM = 300,
        COMMAND_EHLO = 301,
        COMMAND_AUTH_LOGIN = 302,
        COMMAND_DATA = 303,
        COMMAND_QUIT = 304,
        COMMAND_RCPT_TO = 305,
        MSG_BODY_ERROR = 306,
        CONNECTION_CLOSED = 400,
        SERVER_NOT_READY = 401,
        FILE_NOT_EXIST = 402,
        MSG_TOO_BIG = 403,
        BAD_LOGIN_PASS = 404,
        UNDEF_XYZ_RESPONSE = 405,
    };

    static constexpr size_t kMaxText = 511;              // longest name, address, subject or text
    static constexpr size_t kMaxPath = 4095;              // longest attachment path
    static constexpr size_t kMaxAttachmentBytes = 2098176; // total size of the attachments of a mail
    static constexpr int kDefaultPort = 25;

    CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;
    virtual ~CSmtp();

    // Connects and logs in. port 0 takes the system's port for "mail", else 25.
    bool Connect(const std::string& strServer, unsigned short nPort = 0);
    // Sends QUIT: false when not connected or the server does not answer 221.
    bool Disconnect();
    // Sends the mail to every recipient that the server accepts.
    bool Send();

    // Texts are UTF-8. A text longer than kMaxText bytes, or a name or address holding a CR, LF
    // or NUL, is refused (false) and nothing is stored.
    bool SetSenderAddress(const std::string& strAddress);
    bool SetSenderName(const std::string& strName);
    bool SetSubject(const std::string& strSubject);
    bool SetMessageText(const std::string& strText);
    bool SetXMailer(const std::string& strMailer);
    bool SetReplyTo(const std::string& strAddress);
    bool SetLogin(const std::string& strLogin);
    bool SetPassword(const std::string& strPassword);
    // 2 high, 3 normal, 4 low.
    void SetPriority(int nPriority) { m_nPriority = nPriority; }

    bool AddRecipient(const std::string& strAddress, const std::string& strName = std::string());
    bool AddCcRecipient(const std::string& strAddress, const std::string& strName = std::string());
    // Receives the mail without appearing in any header.
    bool AddBccRecipient(const std::string& strAddress, const std::string& strName = std::string());
    bool AddAttachment(const std::string& strPath);
    // Forgets the attachments, so the next mail can carry others.
    void ClearAttachments() { m_vecAttachments.clear(); }

    const std::string& GetSenderAddress() const { return m_strMailFrom; }
    const std::string& GetSenderName() const { return m_strNameFrom; }
    const std::string& GetSubject() const { return m_strSubject; }
    const std::string& GetMessageText() const { return m_strMsgBody; }
    const std::string& GetXMailer() const { return m_strXMailer; }
    const std::string& GetReplyTo() const { return m_strReplyTo; }
    const std::string& GetLogin() const { return m_strLogin; }
    const std::string& GetLocalHostName() const { return m_strLocalHostName; }
    const std::string& GetServerName() const { return m_strServer; }
    int GetPriority() const { return m_nPriority; }
    bool IsConnected() const { return m_bConnected; }
    size_t GetRecipientCount() const { return m_vecRecipients.size(); }
    size_t GetCcRecipientCount() const { return m_vecCcRecipients.size(); }
    size_t GetBccRecipientCount() const { return m_vecBccRecipients.size(); }
    size_t GetAttachmentCount() const { return m_vecAttachments.size(); }

    int GetErrorCode() const { return m_nErrorCode; }
    // "" for 0, "Undefined error id." for a code not in the table.
    static const char* GetErrorText(int nCode);

    // Time allowed for connecting and for each send and reply.
    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Extra trusted certificates (PEM) for STARTTLS; the system's are always trusted.
    void SetCaFile(const std::string& strPath) { m_strCaFile = strPath; }

private:
    using Recipient = std::pair<std::string, std::string>; // display name, address

    bool SendCommand(const std::string& strCommand);
    bool ReadReply(int& nCode, std::string* pText = nullptr);
    // Sends a command and reads its reply; false (with the error set) when either fails.
    bool Exchange(const std::string& strCommand, int& nCode, std::string* pText = nullptr);
    bool SayHello(std::string& strReply);
    bool BuildHeader(std::string& strHeader);
    bool SendAttachment(const std::string& strPath);
    void DropConnection();

    int m_nErrorCode = 0;
    bool m_bConnected = false;
    std::string m_strLocalHostName;
    std::string m_strServer;
    std::string m_strMailFrom;
    std::string m_strNameFrom;
    std::string m_strSubject;
    std::string m_strMsgBody;
    std::string m_strXMailer;
    std::string m_strReplyTo;
    std::unique_ptr<SmtpConnection> m_connection;
    std::string m_strLogin;
    std::string m_strPassword;
    int m_nPriority = 3;
    std::vector<Recipient> m_vecRecipients;
    std::vector<Recipient> m_vecCcRecipients;
    std::vector<Recipient> m_vecBccRecipients;
    std::vector<std::string> m_vecAttachments;
    std::chrono::milliseconds m_timeout{30000};
    std::string m_strCaFile;
};

} // namespace palaver
