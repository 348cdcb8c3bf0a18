/* The installed colima and docker of the stand-in Mac (and the test's own admin tool): a script
 * whose first line names this program, so the system runs them as it runs the real tools, with
 * nothing between it and them (a shell would add to the environment the call log records).
 *
 *     #!/path/to/vesk-standin-client
 *     socket=NAME          the resident server's abstract socket
 *     program="docker"     colima, docker or admin
 *     root=/path           the stand-in's state folder
 *     state="/path"        the same, and the next two, as Python literals
 *     standin="/path/tests/standin"
 *     pycache="/path"
 *     python=/usr/bin/python3
 *
 * The kernel runs this program with the script's path and the call's arguments. It hands them,
 * its environment, working folder, umask and its three standard streams to the server and ends
 * as the call ended: with its status, or by the signal that ended it. Without a server (it has
 * ended, or never started) it runs the stand-in in a Python of its own, as a call did before
 * there was a server. */

#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

struct Buffer {
    char* data;
    size_t size;
    size_t room;
};

static void fail(const char* what) {
    fprintf(stderr, "stand-in client: %s: %s\n", what, strerror(errno));
    exit(125);
}

static void append(struct Buffer* b, const char* text, size_t size) {
    if (b->size + size + 1 > b->room) {
        size_t room = b->room ? b->room : 4096;
        while (b->size + size + 1 > room) {
            room *= 2;
        }
        b->data = realloc(b->data, room);
        if (!b->data) {
            fail("out of memory");
        }
        b->room = room;
    }
    memcpy(b->data + b->size, text, size);
    b->size += size;
}

static void field(struct Buffer* b, const char* text) {
    append(b, text, strlen(text));
    append(b, "", 1);
}

static void number(struct Buffer* b, long value) {
    char text[32];
    snprintf(text, sizeof text, "%ld", value);
    field(b, text);
}

/* The value of KEY= in the script, or NULL. */
static char* setting(char* script, const char* key) {
    size_t length = strlen(key);
    for (char* line = script; line && *line;) {
        char* end = strchr(line, '\n');
        if (strncmp(line, key, length) == 0 && line[length] == '=') {
            size_t size = end ? (size_t)(end - line) - length - 1 : strlen(line + length + 1);
            char* value = malloc(size + 1);
            if (!value) {
                fail("out of memory");
            }
            memcpy(value, line + length + 1, size);
            value[size] = 0;
            return value;
        }
        line = end ? end + 1 : NULL;
    }
    return NULL;
}

static char* readScript(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) {
        fail(path);
    }
    struct Buffer b = {0};
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        append(&b, chunk, n);
    }
    fclose(f);
    append(&b, "", 1);
    return b.data;
}

/* No server: the stand-in in a Python of its own. */
static void runAlone(char* script, int argc, char** argv) {
    char* python = setting(script, "python");
    char* folder = setting(script, "standin");
    char* pycache = setting(script, "pycache");
    char* state = setting(script, "state");
    char* program = setting(script, "program");
    if (!python || !folder || !pycache || !state || !program) {
        errno = EINVAL;
        fail("the script lacks a setting");
    }
    struct Buffer code = {0};
    const char* parts[] = {"import sys\nsys.pycache_prefix = ", pycache,
                           "\nsys.path.insert(0, ", folder,
                           ")\nimport standin\nsys.exit(standin.main(", state, ", ", program,
                           ", sys.argv[1:]))\n"};
    /* The settings are written as Python string literals. */
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
        append(&code, parts[i], strlen(parts[i]));
    }
    append(&code, "", 1);
    char** args = calloc((size_t)argc + 4, sizeof(char*));
    if (!args) {
        fail("out of memory");
    }
    int k = 0;
    args[k++] = python;
    args[k++] = "-IS";
    args[k++] = "-c";
    args[k++] = code.data;
    for (int i = 2; i < argc; ++i) {
        args[k++] = argv[i];
    }
    args[k] = NULL;
    execve(python, args, environ);
    fail(python);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "stand-in client: run through an installed tool's script\n");
        return 125;
    }
    char* script = readScript(argv[1]);
    char* name = setting(script, "socket");
    char* program = setting(script, "program");
    char* root = setting(script, "root");
    if (!name || !program || !root) {
        errno = EINVAL;
        fail("the script names no server or program");
    }
    /* The program settings are Python literals; the server wants the plain name. */
    size_t plen = strlen(program);
    if (plen >= 2 && program[0] == '"' && program[plen - 1] == '"') {
        program[plen - 1] = 0;
        ++program;
    }

    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fail("socket");
    }
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    size_t nlen = strlen(name);
    if (nlen + 1 > sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail("socket name");
    }
    memcpy(address.sun_path + 1, name, nlen);
    socklen_t alen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + nlen);
    if (connect(s, (struct sockaddr*)&address, alen) != 0) {
        close(s);
        runAlone(script, argc, argv);
    }

    struct Buffer request = {0};
    field(&request, root);
    field(&request, program);
    char* cwd = getcwd(NULL, 0);
    field(&request, cwd ? cwd : "/");
    mode_t mask = umask(022);
    umask(mask);
    number(&request, (long)mask);
    number(&request, argc - 2);
    for (int i = 2; i < argc; ++i) {
        field(&request, argv[i]);
    }
    long count = 0;
    for (char** e = environ; *e; ++e) {
        ++count;
    }
    number(&request, count);
    for (char** e = environ; *e; ++e) {
        field(&request, *e);
    }

    uint32_t size = (uint32_t)request.size;
    struct iovec parts[2] = {{.iov_base = &size, .iov_len = sizeof size},
                             {.iov_base = request.data, .iov_len = request.size}};
    int streams[3] = {0, 1, 2};
    union {
        char bytes[CMSG_SPACE(sizeof streams)];
        struct cmsghdr align;
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr message = {.msg_iov = parts,
                             .msg_iovlen = 2,
                             .msg_control = control.bytes,
                             .msg_controllen = sizeof control.bytes};
    struct cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof streams);
    memcpy(CMSG_DATA(rights), streams, sizeof streams);
    ssize_t sent;
    do {
        sent = sendmsg(s, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        fail("sending the call");
    }
    size_t done = (size_t)sent;
    size_t total = sizeof size + request.size;
    while (done < total) {
        const char* from = done < sizeof size ? (const char*)&size + done
                                              : request.data + (done - sizeof size);
        size_t left = done < sizeof size ? sizeof size - done : total - done;
        ssize_t n = send(s, from, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("sending the call");
        }
        done += (size_t)n;
    }

    char answer[32];
    size_t got = 0;
    while (got < sizeof answer - 1) {
        ssize_t n = read(s, answer + got, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        ++got;
        if (answer[got - 1] == '\n') {
            break;
        }
    }
    answer[got] = 0;
    if (got < 3 || answer[got - 1] != '\n') {
        fprintf(stderr, "stand-in client: the server ended before the call did\n");
        return 125;
    }
    int value = atoi(answer + 1);
    if (answer[0] == 's') {
        signal(value, SIG_DFL);
        sigset_t all;
        sigemptyset(&all);
        sigaddset(&all, value);
        sigprocmask(SIG_UNBLOCK, &all, NULL);
        kill(getpid(), value);
        _exit(128 + value);
    }
    return value;
}
