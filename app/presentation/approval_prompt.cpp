#include "presentation/approval_prompt.hpp"

#include <QChar>
#include <QCoreApplication>
#include <QTextBoundaryFinder>
#include <vector>

namespace vantorel {

namespace {

// The context lupdate files the texts of this class's members under.
QString tr(const char* text) {
    return QCoreApplication::translate("vantorel::ApprovalPrompt", text);
}

// Offsets where user-perceived characters begin, plus the end of the text.
std::vector<qsizetype> graphemeBoundaries(const QString& text) {
    std::vector<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        boundaries.push_back(at);
    return boundaries;
}

}  // namespace

QString ApprovalPrompt::shortenedName(const QString& deviceName) {
    const std::vector<qsizetype> boundaries = graphemeBoundaries(deviceName);
    if (boundaries.size() > static_cast<std::size_t>(maxNameCharacters))
        return deviceName.left(boundaries[maxNameCharacters - 1]) + QChar(0x2026);
    return deviceName;
}

QString ApprovalPrompt::messageText(const QString& deviceName) {
    return tr("Connection from \"%1\"").arg(shortenedName(deviceName));
}

QString ApprovalPrompt::hintText() {
    return tr("Allow only if it matches the number on your phone");
}

QString ApprovalPrompt::sasText(const QString& sas) {
    const std::vector<qsizetype> boundaries = graphemeBoundaries(sas);
    if (boundaries.size() != 6) return sas;
    return sas.left(boundaries[2]) + QLatin1Char(' ') + sas.mid(boundaries[2]);
}

}  // namespace vantorel
