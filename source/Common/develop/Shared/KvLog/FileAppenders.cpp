#include "KvLog/FileAppenders.h"

#include <fcntl.h>
#include <log4cplus/fileappender.h>

#include <fstream>

namespace {

using Properties = log4cplus::helpers::Properties;
using FileBuffer = std::basic_filebuf<log4cplus::tchar>;

/// libstdc++ keeps a file buffer's descriptor in a protected member, and gives no other way to it. A pointer
/// to that member, taken through a derived class, reaches it in any file buffer.
class FileBufferDescriptor final : public FileBuffer
{
public:
    /// -1 if the buffer has no file open: as when its folder can't be written. Its file's descriptor is then
    /// that of no stream at all, which can't be asked.
    static int Of(FileBuffer& buffer)
    {
        return buffer.is_open() ? (buffer.*&FileBufferDescriptor::_M_file).fd() : -1;
    }
};

/// log4cplus opens its files through std::ofstream, which can't ask for close-on-exec, so each descriptor is
/// marked as soon as it is open. A child that another thread of the host starts in that moment still gets
/// it.
template <class Base>
class CloseOnExec final : public Base
{
public:
    explicit CloseOnExec(const Properties& properties) : Base(properties)
    {
        // The base opened the file, with its own open: this class's isn't called while the base is made.
        MarkOpenFile();
    }

    ~CloseOnExec() override
    {
        // Closing may roll the file over and so open it again, which has to find this class's open.
        this->destructorImpl();
    }

protected:
    /// Every later open comes here: at a rollover, and after a failed write.
    void open(std::ios_base::openmode mode) override
    {
        Base::open(mode);
        MarkOpenFile();
    }

private:
    void MarkOpenFile()
    {
        const int descriptor = FileBufferDescriptor::Of(*this->out.rdbuf());
        if (descriptor >= 0)
            fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
};

template <class Base>
log4cplus::SharedAppenderPtr Make(const Properties& properties)
{
    return log4cplus::SharedAppenderPtr(new CloseOnExec<Base>(properties));
}

struct Kind
{
    const char* className;
    log4cplus::SharedAppenderPtr (*make)(const Properties&);
};

/// As log4cplus's factories name them.
constexpr Kind kKinds[] = {
    {"log4cplus::FileAppender", Make<log4cplus::FileAppender>},
    {"log4cplus::RollingFileAppender", Make<log4cplus::RollingFileAppender>},
    {"log4cplus::DailyRollingFileAppender", Make<log4cplus::DailyRollingFileAppender>},
    {"log4cplus::TimeBasedRollingFileAppender", Make<log4cplus::TimeBasedRollingFileAppender>},
};

const Kind* Find(const std::string& className)
{
    for (const Kind& kind : kKinds) {
        if (className == kind.className)
            return &kind;
    }
    return nullptr;
}

} // namespace

bool FileAppenders::Has(const std::string& className)
{
    return Find(className) != nullptr;
}

log4cplus::SharedAppenderPtr FileAppenders::Make(const std::string& className, const Properties& properties)
{
    const Kind* const kind = Find(className);
    return kind ? kind->make(properties) : log4cplus::SharedAppenderPtr();
}
