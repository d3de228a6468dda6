/*
 * Configures one SMTP client from the mailer settings and uses it to send both crash files in a
 * single mail. Sender, subject, recipient and text are set once in the constructor, while each
 * SendFiles call replaces only the attachments.
 */
#include "CrashFileSend.h"

#include "CSmtp.h"

namespace palaver {

CSmtpFileSend::CSmtpFileSend(const MailerSettings& settings, std::string strMailerPath)
    : m_pSmtp(std::make_unique<CSmtp>()), m_strMailerPath(std::move(strMailerPath))
{
    // A client that already reports an error stays unconfigured, yet the object is still
    // constructed.
    if (m_pSmtp->GetErrorCode() != 0)
        return;
    // A setting the client refuses (too long, a line break in it) stays unset, and the mail then
    // fails with the client's error for the missing value.
    m_pSmtp->SetLogin(settings.strMailLogin);
    m_pSmtp->SetPassword(settings.strMailPassword);
    m_pSmtp->SetSenderAddress(settings.strMailSender);
    m_pSmtp->SetSenderName(settings.GetMailDisplayName());
    m_pSmtp->SetSubject("Dump Files");
    // With no recipient configured, none is added.
    if (!settings.strMailTo.empty())
        m_pSmtp->AddRecipient(settings.strMailTo);
    m_pSmtp->SetPriority(3);
    m_pSmtp->SetMessageText("You have some Dump Files in Attanchment.");
}

CSmtpFileSend::~CSmtpFileSend() = default;

bool CSmtpFileSend::SendFiles(const std::string& strFirstPath, const std::string& strSecondPath)
{
    // Clearing on entry and on every exit keeps one call's files out of the next mail, also when
    // only the first file could be attached.
    m_pSmtp->ClearAttachments();
    if (!m_pSmtp->AddAttachment(strFirstPath) || !m_pSmtp->AddAttachment(strSecondPath)) {
        m_pSmtp->ClearAttachments();
        return false;
    }
    const bool bSent = m_pSmtp->Send();
    m_pSmtp->ClearAttachments();
    return bSent;
}

bool CSmtpFileSend::Connect(const std::string& strServer, unsigned short nPort)
{
    return m_pSmtp->Connect(strServer, nPort);
}

bool CSmtpFileSend::Disconnect() { return m_pSmtp->Disconnect(); }

CMailSend::CMailSend(const MailerSettings& settings, std::string strMailerPath)
    : CSmtpFileSend(settings, std::move(strMailerPath))
{
}

} // namespace palaver
