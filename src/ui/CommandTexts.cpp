/*
 * Looks up fixed texts by command id and hands them to Qt actions. CommandTextOf scans the table
 * from the top and splits the matching entry into status text and tool tip. ApplyCommandText calls
 * it and uses only the tool tip half. Nothing is cached, so each call scans and converts again.
 */
#include "CommandTexts.h"

#include <QAction>

namespace palaver {

namespace {

// Each entry is the status text, then after the first "\n" the tool tip (which may hold more lines).
struct CommandTextEntry
{
    int id;
    const char* text;
};

constexpr CommandTextEntry kCommandTexts[] = {
    {31000, "添加\n添加新目录或版块"},
    {31001, "编辑\n编辑目录或版块"},
    {31002, "删除\n删除目录或版块"},
    {31003, "配置\n论坛配置"},
    {32773, "Close window\n左键单击关闭当前活动标签页\n右键单击关闭所有标签页"},
    {32776, "Close all windows"},
    {32783, "\n列出所有打开的窗口"},
    {32810, "导航栏\n显示或隐藏导航栏"},
    {32811, "回复栏\n显示或隐藏回复栏"},
    {32818, "配置\n系统配置"},
    {32823, "使用帮助"},
    {32825, "检查更新"},
    {32836, "进入悬赏或建议"},
    {32837, "Vorlan软件官网"},
    {32838, "登录到Palaverhall的在线网站"},
    {32839, "版本更新的相关履历"},
    {32844, "登录\n选择要登录的论坛"},
    {32848, "布局方案\n视图布局切换"},
    {32849, "布局方案\n三列布局方案"},
    {57664, "软件信息，版权和版本\nAbout"},
    {57665, "退出程序\nExit"},
    {65534, "Show open windows"},
};

} // namespace

CommandText CommandTextOf(int id)
{
    for (const CommandTextEntry& entry : kCommandTexts) {
        if (entry.id != id)
            continue;
        const QString text = QString::fromUtf8(entry.text);
        const qsizetype split = text.indexOf(QLatin1Char('\n'));
        // An entry without a newline is all status text: 32776 gives "Close all windows" and an
        // empty tool tip.
        if (split < 0)
            return {text, QString()};
        // Only the first newline divides. 32773 gives the status "Close window" and a tool tip of
        // two lines; 32783 starts with the newline, so its split is 0 and its status is empty.
        return {text.left(split), text.mid(split + 1)};
    }
    return {};
}

void ApplyCommandText(QAction* action, int id)
{
    if (!action)
        return;
    const CommandText text = CommandTextOf(id);
    // With no tool tip in the table the action is left untouched, so a tool tip set earlier
    // survives.
    if (!text.strToolTip.isEmpty())
        action->setToolTip(text.strToolTip);
}

} // namespace palaver
