// A planted race on a Qt container the program shares between two threads without a
// lock. Under ThreadSanitizer with the project's suppressions it must be reported:
// if it is not, the suppressions hide the project's own races too.
#include <QVector>

#include <thread>

int main()
{
    QVector<int> shared(8);
    std::thread first([&shared] { shared[0] = 1; });
    std::thread second([&shared] { shared[0] = 2; });
    first.join();
    second.join();
    return shared[0] == 0 ? 1 : 0;
}
