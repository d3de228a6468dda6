#pragma once
// Senders of the two crash files.
//
// CCrashFileSend is the interface; CMailSend sends the files as attachments of one mail through the
// configured SMTP client, CHttpSend (HttpSend.h) uploads them to the file-storage service and keeps
// the mail operations as well. Both configure their mail client from the sender's settings when made.

#include "ReportFiles.h"

#include <memory>
#include <string>

namespace palaver {

class CSmtp;

class CCrashFileSend
{
public:
    virtual ~CCrashFileSend() = default;
    virtual bool SendFiles(const std::string& strFirstPath, const std::string& strSecondPath) = 0;
    virtual bool Connect(const std::string& strServer, unsigned short nPort) = 0;
    virtual bool Disconnect() = 0;
};

// The mail side shared by both senders.
class CSmtpFileSend : public CCrashFileSend
{
public:
    ~CSmtpFileSend() override;

    // Sends one mail carrying both files; false (with the client's error code) when either file is
    // missing, the mail is too big or the server refuses it.
    bool SendFiles(const std::string& strFirstPath, const std::string& strSecondPath) override;
    bool Connect(const std::string& strServer, unsigned short nPort) override;
    bool Disconnect() override;

    CSmtp& GetSmtp() { return *m_pSmtp; }
    const std::string& GetMailerPath() const { return m_strMailerPath; }

protected:
    CSmtpFileSend(const MailerSettings& settings, std::string strMailerPath);

private:
    std::unique_ptr<CSmtp> m_pSmtp;
    std::string m_strMailerPath;
};

class CMailSend final : public CSmtpFileSend
{
public:
    CMailSend(const MailerSettings& settings, std::string strMailerPath);
};

} // namespace palaver
