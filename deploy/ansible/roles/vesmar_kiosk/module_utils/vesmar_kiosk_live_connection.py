"""The role's actions' uses of Ansible's non-public interfaces, all here.
Controller only: never imported by a module.

What they depend on, as ansible-core 2.14 has it:
- an action plugin is made by action_loader.get(name, task=, connection=,
  play_context=, loader=, templar=, shared_loader_obj=), and runs with the
  task's args and check_mode and the connection it is given;
- the connection's become plugin reads its become_user option anew for
  every command it wraps, so setting it on the live connection changes the
  user of the next module run, over the same SSH connection;
- every command of a module run, and of its temporary folder, goes through
  the connection's exec_command, which an attribute of the instance hides;
- the connection's shell keeps the task's temporary folder in its tmpdir,
  which _execute_module makes when it is None and removes at its end unless
  the module was sent with files to keep."""

import contextlib


def chained_action(action, name, args):
    """The role's action `name`, on `action`'s connection, with a copy of its
    task given `args`: the task's own arguments stay as they are for a retry."""
    task = action._task.copy()
    task.args = args
    return action._shared_loader_obj.action_loader.get(
        name, task=task, connection=action._connection, play_context=action._play_context,
        loader=action._loader, templar=action._templar, shared_loader_obj=action._shared_loader_obj)


@contextlib.contextmanager
def become_user(action, user):
    """The modules run within it run as `user`; then as the task's own become_user again."""
    become = action._connection.become
    task_user = become.get_option("become_user", playcontext=action._play_context)
    become.set_option("become_user", user)
    try:
        yield
    finally:
        become.set_option("become_user", task_user)


@contextlib.contextmanager
def commands_wrapped(connection, wrapped):
    """Every command run on `connection` within it goes through
    wrapped(run, command, *arguments, **options), `run` being the connection's own."""
    run = connection.exec_command
    connection.exec_command = lambda command, *arguments, **options: wrapped(run, command, *arguments, **options)
    try:
        yield
    finally:
        del connection.exec_command


def temporary_folder(action):
    """The task's temporary folder on the host, or None when there is none now."""
    return action._connection._shell.tmpdir


def forget_temporary_folder(action):
    """The next module run makes a folder of its own."""
    action._connection._shell.tmpdir = None


def host_path(action, folder, name):
    return action._connection._shell.join_path(folder, name)
