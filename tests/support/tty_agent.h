#pragma once
// The real polkit authentication agent of a terminal, pkttyagent, answering
// for one process on a pseudo-terminal of its own, as a user at a terminal
// would: for each "Password: " it asks, the test's answer is typed.
//
//   TtyAgent agent(getpid(), TtyAgent::Answer::Right, "secret");
//   ... pkexec from this process asks through it ...
//   agent.prompts();          // how often it asked
//   agent.transcript();       // what it showed ("==== AUTHENTICATING FOR <action> ====", the message, ...)
//
// The constructor returns once polkitd has registered the agent (pkexec
// started before that finds no agent). It ends with the object.

#include <gio/gio.h>

#include <string>

#include "core/gobject_ptr.h"

namespace qel::test {

class TtyAgent {
public:
    // Right: the password; Wrong: something else; Interrupt: Ctrl-C at the
    // prompt (the user gives up on the terminal).
    enum class Answer { Right, Wrong, Interrupt };

    // Throws std::runtime_error when pkttyagent cannot start or does not
    // register within 10 s.
    TtyAgent(int pid, Answer answer, std::string password);
    ~TtyAgent();
    TtyAgent(const TtyAgent&) = delete;
    TtyAgent& operator=(const TtyAgent&) = delete;

    void setAnswer(Answer answer) { answer_ = answer; }
    int prompts() const { return prompts_; }
    const std::string& transcript() const { return transcript_; }

private:
    static gboolean onOutput(gint fd, GIOCondition condition, gpointer self);
    static gboolean typeAnswer(gpointer self);

    Answer answer_;
    std::string password_;
    int master_ = -1;
    guint watch_ = 0;
    int prompts_ = 0;
    int unanswered_ = 0;
    guint typing_ = 0;
    std::size_t scanned_ = 0;
    std::string transcript_;
    GObjectPtr<GSubprocess> process_;
};

}  // namespace qel::test
